// The row buffers the library hands out (pm_allocrow), kept on a list.
#pragma once

// Frees every row not yet freed: part of pm_release_all.
void allocrow_release_all();
