/* A static program that does nothing: the cost of starting and ending a process here, the
 * least that any run of any program can take. */
int main(void) { return 0; }
