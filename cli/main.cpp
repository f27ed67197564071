// torvan-cli: the operations from a terminal.
int main() { return 2; }
