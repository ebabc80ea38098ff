// The matrix product kernel built for SSE2.
#define DENSE_WIDTH 2
#define DENSE_MR 2
#define DENSE_NR 4
#define DENSE_NAME densekernel_sse2
#define DENSE_WORKNAME densework_sse2
#define DENSE_PANELNAME densepanel_sse2
#define DENSE_TRIINVNAME densetriinv_sse2
#define DENSE_QRPANELNAME denseqrpanel_sse2
#include "densekernel.inc"
