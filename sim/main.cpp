// Placeholder until the simulated PC lands.
int main() { return 0; }
