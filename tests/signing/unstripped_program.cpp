// A program linked as GNU ld links by default, keeping its symbol table:
// ld writes the table and its strings after the last section, so the file's
// length is not a multiple of 8 bytes, which signing must handle.
int main() { return 0; }
