// The tick-to-millisecond conversion that both platforms' clocks share.
#include "diskbench_internal.h"

// Multiplying first keeps exact results where dividing first would round (123456789 at 10 MHz).
double db_ticks_to_ms(int64_t counter, int64_t frequency) {
    return static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}
