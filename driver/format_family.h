// Which PNM family a format code belongs to.
#pragma once

// The plain form's code of the family (P1, P2 or P3) that format belongs to,
// so that the plain and raw forms of one family compare equal; -1 for a code
// outside the six formats.
int format_family_of(int format_code);
