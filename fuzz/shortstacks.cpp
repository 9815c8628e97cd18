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
extern "C" const char *__asan_default_options()
{
    return "malloc_context_size=4";
}
