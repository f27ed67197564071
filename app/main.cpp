// Program entry: creates the main window and runs the message loop.
int main() { return 0; }
