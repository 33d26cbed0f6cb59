// Placeholder until the installer lands.
int main() { return 1; }
