// The matrix product kernel built for AVX512.
#define DENSE_WIDTH 8
#define DENSE_MR 3
#define DENSE_NR 8
#define DENSE_NAME densekernel_avx512
#define DENSE_WORKNAME densework_avx512
#define DENSE_PANELNAME densepanel_avx512
#define DENSE_TRIINVNAME densetriinv_avx512
#define DENSE_QRPANELNAME denseqrpanel_avx512
#include "densekernel.inc"
