/* bzip2 built without stdio reports internal faults here. The library then
   returns an error code, which the decompressor turns into a data error. */
void bz_internal_error(int errcode) { (void)errcode; }

/* bzlib.c holds the compressor's entry points too; the setup program never
   calls them, and the linker drops them along with this stand-in. */
void BZ2_compressBlock(void* s, unsigned char is_last_block) { (void)s; (void)is_last_block; }
