// Marks a row loop to be built twice where the compiler can: for AVX2,
// chosen at start-up on processors that have it, and for the build's own
// target. ANAGLYPH_NO_AVX2_CLONES (the portable build) keeps only the latter.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(ANAGLYPH_NO_AVX2_CLONES)
#define ANAGLYPH_WITH_AVX2_CLONE [[gnu::target_clones("avx2", "default")]]
#else
#define ANAGLYPH_WITH_AVX2_CLONE
#endif
