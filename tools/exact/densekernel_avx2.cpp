// The matrix product kernel built for AVX2.
#define DENSE_WIDTH 4
#define DENSE_MR 2
#define DENSE_NR 6
#define DENSE_NAME densekernel_avx2
#define DENSE_WORKNAME densework_avx2
#define DENSE_PANELNAME densepanel_avx2
#define DENSE_TRIINVNAME densetriinv_avx2
#define DENSE_QRPANELNAME denseqrpanel_avx2
#include "densekernel.inc"
