// Stereo pairs held in one picture: side by side or one above the other,
// possibly each view squeezed to half size, in ffmpeg's stereo3d names.
#pragma once

enum class pair_layout {
  two_files,    // the views are two inputs
  sbs,          // left view in the left half (ffmpeg sbsl)
  sbs_rl,       // right view in the left half, the cross-eyed order (sbsr)
  sbs_half,     // as sbs, each view squeezed to half width (sbs2l)
  sbs_half_rl,  // (sbs2r)
  tb,           // left view on top (tbl)
  tb_rl,        // right view on top (tbr)
  tb_half,      // as tb, each view squeezed to half height (tb2l)
  tb_half_rl,   // (tb2r)
  mpo,          // a stereo camera's MPO file: the first two full-size JPEGs
  depth,        // the left view and its depth map, two inputs: the right view made
  sbs_depth,    // the left view and its depth map side by side in one picture
};

struct layout_traits {
  bool side_by_side;
  bool top_bottom;
  bool right_view_first;  // the right view is in the left (top) half
  bool squeezed;          // each view is stretched back to the whole size
};

constexpr layout_traits traits_of(pair_layout layout) {
  switch (layout) {
    case pair_layout::sbs:
      return {true, false, false, false};
    case pair_layout::sbs_rl:
      return {true, false, true, false};
    case pair_layout::sbs_half:
      return {true, false, false, true};
    case pair_layout::sbs_half_rl:
      return {true, false, true, true};
    case pair_layout::tb:
      return {false, true, false, false};
    case pair_layout::tb_rl:
      return {false, true, true, false};
    case pair_layout::tb_half:
      return {false, true, false, true};
    case pair_layout::tb_half_rl:
      return {false, true, true, true};
    case pair_layout::sbs_depth:
      return {true, false, false, false};
    default:
      return {false, false, false, false};
  }
}
