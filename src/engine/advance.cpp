#include "engine/advance.h"

#include <cmath>

#include "model/fatal.h"
#include "model/linestate.h"

double leveltol(int j) {
    double scale = std::fmax(1.0, std::fmax(line.K[j], std::fabs(line.vnet[j]) * line.t));
    return LEVELTOL * scale;
}

void update() {
    double dt = line.t - line.tprev;
    for (int j = 1; j <= line.N; j++) {
        double bold = line.b[j];
        double bnew = bold + dt * line.vnet[j];
        line.b[j] = bnew;
        double tol = leveltol(j);
        if (bnew < -tol || bnew > line.K[j] + tol)
            fatal("level of buffer %d is %g: infeasible", j, bnew);
        line.area1[j] += (dt * (bnew + bold)) / 2;
        line.area2[j] += (dt * (bnew * bnew + bnew * bold + bold * bold)) / 3;
    }
    if (line.stmach[line.N] == UP)
        line.totalprod += dt * line.q[line.N] * line.v[line.N];
    for (int i = 0; i <= line.N; i++)
        if (line.v[i] >= line.vmax[i])
            line.vmaxlength[i] += dt;
}
