/* The smallest Windows program that carries a resource section. */
int entry(void) { return 0; }
