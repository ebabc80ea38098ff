#pragma once
// The fields of a line description, one row each, in the order a description gives them: the
// length, then N+1 machine blocks and N buffer blocks, each its block word and index followed
// by its fields, then the run settings. The reader, the writer, the report's echo and the
// sweep's paths walk this table; a new field is a row here and its member in LineState.

#include <cstdint>
#include <iterator>

#include "model/linestate.h"

// Where a field stands in a description.
enum FieldBlock : int {
    HEADITEM = 0,     // before the blocks: the length
    MACHINEBLOCK = 1, // in each machine block, per machine 0..N
    BUFFERBLOCK = 2,  // in each buffer block, per buffer 1..N
    RUNITEMS = 3,     // after the blocks: the run settings
};

enum FieldKind : int { REALFIELD = 0, INTFIELD = 1 };

struct LineField {
    const char *label;       // as a description writes it, and the sweep's path names it
    int block;               // FieldBlock
    int kind;                // FieldKind
    Slots LineState::*slots; // machine and buffer fields: the array of the record
    double LineState::*real; // a real head or run item: its member
    int LineState::*integer; // an integer head or run item: its member
    long long lo, hi;        // integers: the values accepted
    const char *range;       // integers: how a message names lo..hi; nullptr: "lo..hi"
    const char *echo;        // the label as the report echoes it, padded; nullptr: not echoed
    bool breakafter;         // the writer ends its line after this field
};

// The blocks that repeat, by FieldBlock: the word that opens one and the first index.
struct BlockWord {
    const char *word;
    int first;        // machines from 0, buffers from 1, each up to N
    const char *echo; // the word as the report echoes it, padded
    bool ownline;     // the writer puts the word and index on a line of their own
};

constexpr BlockWord blockwords[] = {
    {nullptr, 0, nullptr, false},
    {"machine", 0, "machine      ", true},
    {"buffer", 1, "buffer       ", false},
    {nullptr, 0, nullptr, false},
};

constexpr LineField slotfield(const char *label, int block, Slots LineState::*slots,
                              const char *echo, bool breakafter) {
    return {label, block, REALFIELD, slots, nullptr, nullptr, 0, 0, nullptr, echo, breakafter};
}

constexpr LineField realitem(const char *label, int block, double LineState::*real,
                             const char *echo) {
    return {label, block, REALFIELD, nullptr, real, nullptr, 0, 0, nullptr, echo, true};
}

constexpr LineField intitem(const char *label, int block, int LineState::*integer, long long lo,
                            long long hi, const char *range, const char *echo) {
    return {label, block, INTFIELD, nullptr, nullptr, integer, lo, hi, range, echo, true};
}

// The echo's padding is the report's own, kept to the byte; the output factor q is not echoed.
constexpr LineField linefields[] = {
    intitem("length", HEADITEM, &LineState::N, 1, MAX_MACHINES - 1, nullptr, "length     "),
    slotfield("uptimemean", MACHINEBLOCK, &LineState::upmean, "uptimemean   ", false),
    slotfield("uptimesd", MACHINEBLOCK, &LineState::upsd, "uptimesd ", false),
    slotfield("uptimem3", MACHINEBLOCK, &LineState::upm3, "uptimem3 ", true),
    slotfield("downtimemean", MACHINEBLOCK, &LineState::downmean, "downtimemean ", false),
    slotfield("downtimesd", MACHINEBLOCK, &LineState::downsd, "downtimesd   ", false),
    slotfield("downtimem3", MACHINEBLOCK, &LineState::downm3, "downtimem3 ", true),
    slotfield("ratemax", MACHINEBLOCK, &LineState::vmax, "ratemax      ", false),
    slotfield("q", MACHINEBLOCK, &LineState::q, nullptr, true),
    slotfield("capacity", BUFFERBLOCK, &LineState::K, "capacity ", true),
    intitem("seed", RUNITEMS, &LineState::seed, INT32_MIN, INT32_MAX, "the 32-bit signed range",
            "seed       "),
    realitem("runlength", RUNITEMS, &LineState::runlength, "runlength  "),
    intitem("nrrun", RUNITEMS, &LineState::nrrun, 1, MAX_RUNS - 1, nullptr, "nrrun      "),
};

constexpr int NFIELDS = static_cast<int>(std::size(linefields));

// The table is grouped by block, in the description's order, and every row has the one
// member its block and kind call for.
constexpr bool wellformed() {
    for (int f = 0; f < NFIELDS; f++) {
        const LineField &r = linefields[f];
        if (f > 0 && r.block < linefields[f - 1].block)
            return false;
        bool perindex = r.block == MACHINEBLOCK || r.block == BUFFERBLOCK;
        if (perindex != (r.slots != nullptr) || (perindex && r.kind != REALFIELD))
            return false;
        if (!perindex && (r.kind == INTFIELD) != (r.integer != nullptr))
            return false;
        if (!perindex && (r.kind == REALFIELD) != (r.real != nullptr))
            return false;
    }
    return linefields[0].block == HEADITEM && linefields[0].integer == &LineState::N;
}
static_assert(wellformed());

// The real value of field f for machine or buffer k (k is not read for a head or run item).
inline double &realslot(const LineField &f, int k) {
    return f.slots != nullptr ? (line.*f.slots)[k] : line.*f.real;
}

// The integer value of the integer field f.
inline int &intslot(const LineField &f) { return line.*f.integer; }

// The field labelled label, or nullptr.
const LineField *findfield(const char *label);

// The range of the integer field f as messages name it ("1..99"), into buf.
void fieldrange(const LineField &f, char *buf, int buflen);
