#include "dll_search.h"

void dll_search_system_only() {}
