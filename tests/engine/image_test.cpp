/*
 * Checks that an image keeps three floats for each pixel of its size, holds on to its storage
 * while its size changes, and counts the size as part of equality. The last test covers the size
 * check, whose error text names the image and both sizes.
 */
#include "engine/image.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qrv::engine {
namespace {

TEST(Image, HoldsThreeValuesPerPixelOfItsSize) {
    const Image filled(4, 3, 0.25f);
    EXPECT_EQ(filled.width(), 4u);
    EXPECT_EQ(filled.height(), 3u);
    EXPECT_EQ(filled.values(), std::vector<float>(36, 0.25f));
    EXPECT_TRUE(Image().empty());
    EXPECT_EQ(Image(2, 1, {1, 2, 3, 4, 5, 6}).values()[4], 5.0f);
    // Four pixels need 12 values, so a list of 6 has to stop the process.
    EXPECT_DEATH((void)Image(2, 2, std::vector<float>(6)), "check failed");
}

// A frame loop resizes, refills and copies its images every frame: the storage stays.
TEST(Image, ResizeAssignAndCopyReuseTheStorage) {
    Image image(8, 6, 1.0f);
    const float* data = image.values().data();
    // 8 x 6 and 6 x 8 both hold 144 values, so the old contents survive in full.
    image.resize(6, 8);
    EXPECT_EQ(image.values(), std::vector<float>(144, 1.0f));
    image.resize(4, 4);
    EXPECT_EQ(image.width(), 4u);
    EXPECT_EQ(image.values().size(), 48u);
    image.assign(8, 6, 0.5f);
    EXPECT_EQ(image, Image(8, 6, 0.5f));
    const Image other(3, 3, 7.0f);
    // Copying 27 values fits in storage that has held 144, so the address taken at the start must
    // still match.
    image = other;
    EXPECT_EQ(image, other);
    EXPECT_EQ(image.values().data(), data);
}

TEST(Image, EqualNeedsTheSameSizeAndValues) {
    EXPECT_NE(Image(2, 3), Image(3, 2));
    Image with_nan(1, 1);
    with_nan.mutable_values()[0] = NAN;
    EXPECT_NE(with_nan, with_nan);
}

TEST(CheckImageSize, NamesBothSizes) {
    EXPECT_TRUE(check_image_size(Image(4, 2), "frame", 4, 2));
    const auto wrong = check_image_size(Image(4, 2), "previous frame", 4, 3);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "previous frame is 4x2, expected 4x3");
}

}  // namespace
}  // namespace qrv::engine
