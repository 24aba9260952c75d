// Under AddressSanitizer, the programs that drive real GTK widgets check memory errors but not
// leaks: GTK, Pango and fontconfig keep process-lifetime caches they never free, which the leak
// check at exit reports by the thousand. The desktop program's own code is leak-checked through
// the GTK-free tests.
extern "C" [[gnu::used]] const char* __asan_default_options() { return "detect_leaks=0"; }
