// How the right view's content lies against the left view's: rotation,
// scale, vertical shift and keystone, the small planar transform that a
// hand-held pair shows, and the homography that takes the left view's frame
// to the right view's, by which the right view is resampled.
//
// Coordinates are full-resolution pixels of the views (pixel (i, j) at
// x = i, y = j, y downwards). The model works in normalised coordinates,
// u = (x - cx) / n and v = (y - cy) / n with (cx, cy) the frame's centre
// and n half its longer side, so that its numbers mean the same at any
// size.
#pragma once

struct view_geometry {
  double rotation_degrees = 0;  // the right content turned counter-clockwise, as seen
  double scale = 1;             // the right content this many times the size of the left's
  double shift_rows = 0;        // the right content this many rows lower, at the centre
  // Perspective: the right content's size changes across the frame, by
  // about keystone_x at the left and right edges (a turn about the vertical
  // axis, as converging cameras show) and keystone_y at the top and bottom.
  double keystone_x = 0, keystone_y = 0;
  // The lens's bend: the content at normalised radius r lies at
  // r (1 + k1 r^2 + k2 r^4) in the photograph (lens/radial_bend.h).
  double radial_k1 = 0, radial_k2 = 0;
};

// A 3x3 projective map, row by row: (x, y) goes to
// ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w), w = m6 x + m7 y + m8.
struct homography {
  double m[9];
};

struct frame_size {
  int width, height;
};

// The map from a point of the left view's frame to where its content lies
// in the right view: the right view corrected onto the left samples it
// there. Horizontal shift is not part of it (the offset places the views).
homography right_source_map(const view_geometry& g, frame_size frame);

// The geometry whose right_source_map is the given one, for maps of this
// form (the inverse of right_source_map).
view_geometry geometry_of_map(const homography& h, frame_size frame);

homography inverse(const homography& h);

// A copy reduced by factor_x x factor_y: its samples to full-resolution
// pixels (sample i covers pixels i f .. i f + f - 1, its centre at
// (i + 1/2) f - 1/2), and a full-resolution map in its own samples.
homography reduced_to_full(double factor_x, double factor_y);
homography map_in_reduced_samples(const homography& full_map, double factor_x, double factor_y);

// The map that applies b, then a.
homography compose(const homography& a, const homography& b);

struct point {
  double x, y;
};

point apply(const homography& h, point p);

