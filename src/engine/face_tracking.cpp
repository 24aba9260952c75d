/*
 * Carries faces from detection to blending. Detected boxes are matched to the caller's track list,
 * which steadies their landmarks; the landmarks give a frame-to-template similarity, and that same
 * similarity later places the restored face back in the frame. The track list is the only state
 * that outlives a call, so track_faces has to see frames in order, while the other functions
 * depend on their arguments alone. Degenerate geometry is rejected while aligning, so that the
 * inverse used for pasting stays finite.
 */
#include "engine/face_tracking.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qrv::engine {
namespace {

// The template's landmarks minus their centroid (256.5737, 307.34433).
constexpr float kTemplateCentreX = 256.5737f;
constexpr float kTemplateCentreY = 307.34433f;
// Five x, y pairs in the landmark order used here: two eyes, nose, two mouth corners. Being
// centred, they let align_to_template solve rotation and scale without the translation.
constexpr std::array<float, 10> kCentredTemplate = {
    -63.592316f, -67.39725f, 62.32907f, -67.15073f, 0.060455322f,
    6.6750183f,  -55.31253f, 64.0661f,  56.51535f,  63.806854f,
};

// Applies to unmatched detections only; a weaker one can still continue an existing track.
constexpr float kNewTrackScore = 0.5f;
constexpr std::uint32_t kMissesToDrop = 3;

FaceBox track_box(const FaceTrack& t) {
    FaceBox b;
    b.x = t.x;
    b.y = t.y;
    b.w = t.w;
    b.h = t.h;
    return b;
}

// Float pixel bound clamped into [0, limit] before the integer conversion (NaN gives 0).
std::uint64_t clamp_to_pixels(double v, std::uint64_t limit) {
    // Converting a negative, NaN or too large floating value to an integer is undefined, so those
    // cases are answered before the cast.
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(limit)) return limit;
    return static_cast<std::uint64_t>(v);
}

}  // namespace

// A 1920 x 1080 frame gives r = 1/3, so 640 x 360, and 360 rounds down to 352. The cap of 1 keeps
// small frames from being enlarged.
DetectorSize detector_size(std::uint64_t width, std::uint64_t height) {
    const float longer = static_cast<float>(std::max(width, height));
    const float r = std::min(640.0f / longer, 1.0f);
    const auto side = [r](std::uint64_t v) -> std::uint64_t {
        const auto scaled = static_cast<std::uint64_t>(std::floor(static_cast<float>(v) * r));
        const std::uint64_t rounded = scaled / 32 * 32;
        // The value is already a multiple of 32, so this only lifts 0 to 32.
        return rounded < 33 ? 32 : rounded;
    };
    return {side(width), side(height)};
}

// The axes need separate factors because detector_size rounds each side by itself: for 1920 x 1080
// they are 1920 / 640 = 3 and 1080 / 352 = 3.07.
void scale_face_boxes(std::vector<FaceBox>& faces, float sx, float sy) {
    for (auto& f : faces) {
        f.x *= sx;
        f.w *= sx;
        f.y *= sy;
        f.h *= sy;
        for (std::size_t k = 0; k < 5; ++k) {
            f.landmarks[2 * k] *= sx;
            f.landmarks[2 * k + 1] *= sy;
        }
    }
}

void order_landmarks(std::array<float, 10>& lm) {
    const auto swap_points = [&](std::size_t p, std::size_t q) {
        std::swap(lm[2 * p], lm[2 * q]);
        std::swap(lm[2 * p + 1], lm[2 * q + 1]);
    };
    if (lm[2] < lm[0]) swap_points(0, 1);
    if (lm[8] < lm[6]) swap_points(3, 4);
}

// Matching is greedy in detection order: an earlier detection takes its best free track, and later
// ones choose from what is left. Tracks are reordered on removal, so an index into the list means
// nothing after the call.
std::vector<FaceBox> track_faces(std::vector<FaceTrack>& tracks, std::span<const FaceBox> faces) {
    // Tracks started below lie past this count, so a second detection in the same frame cannot
    // match them.
    const std::size_t base = tracks.size();
    std::vector<bool> matched(base, false);
    std::vector<FaceBox> chosen;
    for (FaceBox d : faces) {
        order_landmarks(d.landmarks);
        // The floor of 1 keeps the distance below from dividing by zero for an empty box.
        const float diag = std::max(std::hypot(d.w, d.h), 1.0f);
        const float cx = d.x + d.w / 2;
        const float cy = d.y + d.h / 2;
        std::optional<std::size_t> best;
        float best_value = 0;
        for (std::size_t i = 0; i < base; ++i) {
            if (matched[i]) continue;
            const auto& t = tracks[i];
            const float iou = face_iou(d, track_box(t));
            const float dist = std::hypot(cx - (t.x + t.w / 2), cy - (t.y + t.h / 2)) / diag;
            // Either test is enough. A 30 x 40 box has a diagonal of 50, so a centre 15 pixels
            // away gives 0.3 and passes whatever the overlap. Written negated so that NaN is
            // refused.
            if (!(dist <= 0.35f || iou >= 0.25f)) continue;
            const float value = iou - 0.25f * dist;
            if (!best || value > best_value) {
                best = i;
                best_value = value;
            }
        }
        if (best) {
            auto& t = tracks[*best];
            matched[*best] = true;
            float motion = 0;
            for (std::size_t k = 0; k < 5; ++k) {
                // Measured against the smoothed landmarks, not the last raw detection; the point
                // that moved furthest decides.
                motion = std::max(motion, std::hypot(d.landmarks[2 * k] - t.landmarks[2 * k],
                                                     d.landmarks[2 * k + 1] - t.landmarks[2 * k + 1]));
            }
            // A large move is followed at once, since smoothing would trail behind the face. With
            // a 100 pixel box, a 10 pixel shift moves the landmark 5.5 pixels, while a 25 pixel
            // shift is taken whole.
            const float alpha = motion > 0.2f * std::max(d.w, d.h) ? 1.0f : 0.55f;
            for (std::size_t k = 0; k < 10; ++k) t.landmarks[k] = (1 - alpha) * t.landmarks[k] + alpha * d.landmarks[k];
            t.x = d.x;
            t.y = d.y;
            t.w = d.w;
            t.h = d.h;
            t.missed = 0;
            // The returned face has the new box and score but the smoothed landmarks, which are
            // what alignment uses.
            FaceBox out = d;
            out.landmarks = t.landmarks;
            chosen.push_back(out);
        } else if (d.score >= kNewTrackScore) {
            tracks.push_back(FaceTrack{d.x, d.y, d.w, d.h, d.landmarks, 0});
            chosen.push_back(d);
        }
    }
    // Age the tracks that existed before this frame and went unmatched; a removed track's place
    // is taken by the list's last one.
    std::vector<bool> to_age(tracks.size(), false);
    // Tracks added in this frame keep false and do not age.
    for (std::size_t i = 0; i < base; ++i) to_age[i] = !matched[i];
    std::size_t i = 0;
    while (i < tracks.size()) {
        if (!to_age[i]) {
            ++i;
            continue;
        }
        to_age[i] = false;
        if (++tracks[i].missed >= kMissesToDrop) {
            // The age flag must move with the track. Index i is not advanced, so the track moved
            // here is still examined; otherwise it could escape its miss.
            tracks[i] = tracks.back();
            to_age[i] = to_age.back();
            tracks.pop_back();
            to_age.pop_back();
            continue;
        }
        ++i;
    }
    return chosen;
}

// With both point sets centred, least squares reduces to a = sa / n and b = sb / n. Landmarks
// spread twice as wide as the template, unrotated, give a = 0.5 and b = 0.
std::optional<Similarity> align_to_template(const std::array<float, 10>& lm) {
    float mx = 0, my = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        mx += lm[2 * k];
        my += lm[2 * k + 1];
    }
    mx /= 5;
    my /= 5;
    float n = 0, sa = 0, sb = 0;
    for (std::size_t k = 0; k < 5; ++k) {
        const float px = lm[2 * k] - mx;
        const float py = lm[2 * k + 1] - my;
        const float tx = kCentredTemplate[2 * k];
        const float ty = kCentredTemplate[2 * k + 1];
        n += px * px + py * py;
        sa += px * tx + py * ty;
        sb += px * ty - py * tx;
    }
    // Coinciding landmarks give n = 0: no scale or rotation exists, so the face is skipped.
    if (!(n > 0.0f) || !std::isfinite(n)) return std::nullopt;
    Similarity s;
    s.a = sa / n;
    s.b = sb / n;
    // Chosen so that the landmark centroid lands exactly on the template centroid.
    s.tx = kTemplateCentreX - (s.a * mx - s.b * my);
    s.ty = kTemplateCentreY - (s.b * mx + s.a * my);
    const float q = s.a * s.a + s.b * s.b;
    if (!(q > 0.0f) || !std::isfinite(q) || !std::isfinite(s.tx) || !std::isfinite(s.ty)) return std::nullopt;
    // A tiny but positive q can still overflow in the divisions, so the inverse itself is tested
    // before the transform is handed out.
    for (const float v : inverse_matrix(s)) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    return s;
}

// Row by row: x = m0 X + m1 Y + m2, y = m3 X + m4 Y + m5. With a = 0.5, b = 0 and tx = 10, q is
// 0.25 and x = 2X - 20. Needs q above zero, which align_to_template ensures for its results.
std::array<float, 6> inverse_matrix(const Similarity& s) {
    const float q = s.a * s.a + s.b * s.b;
    return {s.a / q, s.b / q, -(s.a * s.tx + s.b * s.ty) / q, -s.b / q, s.a / q, (s.b * s.tx - s.a * s.ty) / q};
}

void paste_face(Image& frame, const Image& face, const Similarity& forward, float strength) {
    const std::uint64_t width = frame.width();
    const std::uint64_t height = frame.height();
    if (width == 0 || height == 0) return;
    if (face.width() != kFaceSide || face.height() != kFaceSide) return;
    const auto inv = inverse_matrix(forward);
    const float side = static_cast<float>(kFaceSide);
    // The inverse takes the template's corners into the frame to bound the work; a rotated square
    // needs all four.
    const std::array<std::array<float, 2>, 4> corners = {{{0, 0}, {side, 0}, {0, side}, {side, side}}};
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (const auto& c : corners) {
        const double x = inv[0] * c[0] + inv[1] * c[1] + inv[2];
        const double y = inv[3] * c[0] + inv[4] * c[1] + inv[5];
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    const std::uint64_t x0 = clamp_to_pixels(std::floor(min_x), width);
    const std::uint64_t x1 = clamp_to_pixels(std::ceil(max_x), width);
    const std::uint64_t y0 = clamp_to_pixels(std::floor(min_y), height);
    const std::uint64_t y1 = clamp_to_pixels(std::ceil(max_y), height);
    // A square wholly outside the frame clamps to an empty range.
    if (x0 >= x1 || y0 >= y1) return;
    const float half = side / 2;
    const std::span<float> values = frame.mutable_values();
    for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) {
            const auto fx = static_cast<float>(x);
            const auto fy = static_cast<float>(y);
            // Going from frame pixel to template visits each pixel once, so an enlarged face
            // leaves no holes.
            const float tx = forward.a * fx - forward.b * fy + forward.tx;
            const float ty = forward.b * fx + forward.a * fy + forward.ty;
            const float ux = (tx - half) / half;
            const float uy = (ty - half) / half;
            const float rho = std::sqrt(ux * ux + uy * uy);
            // At rho = 0.9, v is 0.5 and the smoothstep below gives 0.5, half the strength.
            const float v = std::clamp((1 - rho) / 0.2f, 0.0f, 1.0f);
            const float weight = (3 - 2 * v) * v * v * strength;
            // Also skips NaN, and the corners of the bounding box outside the circle.
            if (!(weight > 0)) continue;
            const auto c = sample_inside(face, tx, ty);
            if (!c) continue;
            float* px = &values[(y * width + x) * 3];
            for (int k = 0; k < 3; ++k) px[k] = px[k] + ((*c)[k] - px[k]) * weight;
        }
    }
}

}  // namespace qrv::engine
