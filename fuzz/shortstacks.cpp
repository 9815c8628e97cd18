// Linked into the targets that allocate most (the scene reader, the
// full-colour pass, the vector, frame and render pass writers): every
// allocation records the stack that made it, and an input makes dozens or
// hundreds, most inside the libraries (toml++, muparser, zlib, giflib,
// libwebp): unwinding and storing 30 frames for each was a tenth or more of
// the time. Four are kept. What is given up is only the depth of the
// "allocated here" and "freed here" stacks in a report (the faulting
// access's own stack stays whole); an input found can be run again with
// ASAN_OPTIONS=malloc_context_size=30, which overrides this, for the full
// ones.
//
// A target built with FUZZQUARANTINEMB holds that many megabytes of freed
// memory back from reuse (a use after free is caught while the block is
// held) instead of AddressSanitizer's 256. Its inputs free far less than
// that each, so a block freed in one input is still held dozens of inputs
// later. At 256 the memory handed out again is the coldest (each new
// block's header and shadow a cache miss), and the leak check libFuzzer
// runs after an input that kept more blocks than it freed (the scene
// reader's parsers keep the parameters of their last loan) walks every
// block of the heap, held ones included: a third of the scene reader's
// time.
#define FUZZTEXT(x) #x
#define FUZZNUMBER(x) FUZZTEXT(x)

extern "C" const char *__asan_default_options()
{
#ifdef FUZZQUARANTINEMB
    return "malloc_context_size=4:quarantine_size_mb=" FUZZNUMBER(FUZZQUARANTINEMB);
#else
    return "malloc_context_size=4";
#endif
}
