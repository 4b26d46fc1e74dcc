/* A program that carries a version resource (versioned.rc) and does
   nothing else. Tests copy it and patch the numbers in its fixed file info
   to get files of any version. */
int main(void) { return 0; }
