// Which formats may pair as the two views of a stereo pair.
#pragma once

// The plain form's code of the family (P1, P2 or P3) that format belongs to,
// so that the plain and raw forms of one family compare equal; -1 for a code
// outside the six formats.
int format_family_of(int format_code);

// The families that pair: the three PNM families (plain and raw forms of
// each together), the camera formats (JPEG and PNG, both decoded to RGB,
// which pair with each other), and any other code, which pairs with any
// other code as two codes of format_family_of -1 do.
enum class pair_family { bitmap, graymap, pixmap, camera, other };

pair_family pair_family_of(int format_code);
