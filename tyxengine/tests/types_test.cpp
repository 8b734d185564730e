/*
 * Checks the bitrate chosen for each profile and for each width band, and the packed I420 layout
 * built for a 642 × 362 frame.
 */
#include "tyx/TyxTypes.h"

#include <gtest/gtest.h>

using namespace tyx;

TEST(TyxTypes, TargetBitrateByProfileAndByWidth) {
    struct ProfileCase {
        int32_t profile;
        uint32_t bitrate;
    };
    // Profiles below 0 or above 3 fall to the top rate, 2500000.
    const ProfileCase profiles[] = {
        {-1, 2500000}, {0, 64000}, {1, 256000}, {2, 800000}, {3, 1800000}, {4, 2500000}, {5, 2500000},
    };
    for (const auto& c : profiles) {
        EXPECT_EQ(TyxTargetBitrateOfProfile(c.profile), c.bitrate) << "profile " << c.profile;
    }

    struct WidthCase {
        int64_t width;
        uint32_t bitrate;
    };
    // Each band's upper bound is inclusive: 160 still gives 64000, and 161 moves up to 256000.
    const WidthCase widths[] = {
        {0, 64000},      {160, 64000},    {161, 256000},   {320, 256000},   {321, 800000},
        {640, 800000},   {641, 1800000},  {1280, 1800000}, {1281, 2500000}, {3840, 2500000},
    };
    for (const auto& c : widths) {
        EXPECT_EQ(TyxTargetBitrateOfWidth(c.width), c.bitrate) << "width " << c.width;
    }
}

TEST(TyxTypes, PackedI420FormatOfAnOddSize) {
    const TyxVideoFormat f = TyxPackedI420Format(642, 362, 99);
    EXPECT_EQ(f.reserved, 0);
    EXPECT_EQ(f.width, 642);
    EXPECT_EQ(f.height, 362);
    EXPECT_EQ(f.type, kVideoTypeI420);
    EXPECT_EQ(f.planeOffset[0], 0);
    EXPECT_EQ(f.planeOffset[1], 642 * 362);
    // 642 × 362 = 232404 luma bytes, then 321 × 181 = 58101 for U, so V starts at 290505.
    EXPECT_EQ(f.planeOffset[2], 642 * 362 + 642 * 362 / 4);
    EXPECT_EQ(f.planeOffset[3], 0);
    EXPECT_EQ(f.planeStride[0], 642);
    EXPECT_EQ(f.planeStride[1], 321);
    EXPECT_EQ(f.planeStride[2], 321);
    EXPECT_EQ(f.planeStride[3], 0);
    EXPECT_EQ(f.rotation, kVideoRotation0);
    EXPECT_EQ(f.reserved2, 0);
    EXPECT_EQ(f.timeStampNs, 99);
}
