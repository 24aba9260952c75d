/*
 * Keeps an image's stored size in step with its value count, and reports size mismatches as
 * errors.
 */
#include "engine/image.h"

#include <string>
#include <utility>

namespace qrv::engine {

Image::Image(std::uint64_t width, std::uint64_t height, float fill)
    : width_(width), height_(height), values_(width * height * 3, fill) {}

Image::Image(std::uint64_t width, std::uint64_t height, std::vector<float> values)
    : width_(width), height_(height), values_(std::move(values)) {
    // Tests the member, since the parameter has just been moved from.
    QRV_CHECK(values_.size() == width * height * 3);
}

void Image::resize(std::uint64_t width, std::uint64_t height) {
    // Values keep their flat index, not their pixel: going from 4x2 to 2x4, index 12 moves from
    // pixel (0, 1) to (0, 2). The size is set afterwards, so a failed allocation leaves it
    // unchanged.
    values_.resize(width * height * 3);
    width_ = width;
    height_ = height;
}

void Image::assign(std::uint64_t width, std::uint64_t height, float fill) {
    values_.assign(width * height * 3, fill);
    width_ = width;
    height_ = height;
}

Status check_image_size(const Image& image, std::string_view what, std::uint64_t width, std::uint64_t height) {
    if (image.width() == width && image.height() == height) return {};
    return make_error(ErrorCode::Invalid, std::string(what) + " is " + std::to_string(image.width()) + "x" +
                                              std::to_string(image.height()) + ", expected " + std::to_string(width) +
                                              "x" + std::to_string(height));
}

}  // namespace qrv::engine
