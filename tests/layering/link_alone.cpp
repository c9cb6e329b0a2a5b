// Links one engine library whole with only what it links itself; never run.
int main() { return 0; }
