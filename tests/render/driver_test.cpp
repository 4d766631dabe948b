// The render driver: pass-through, empty shape, failures and oversized frames.
#include <gtest/gtest.h>

#include "test_host.h"

namespace quellith::test {
namespace {

TEST(RenderDriver, NoSourceLayerCopiesInputExactly) {
    for (bool deep : {false, true}) {
        TestHost host;
        TestWorld input(37, 23, deep), output(37, 23, deep, 20);
        input.FillPattern(7);
        host.SetInput(input.def());
        EXPECT_EQ(host.CallEffectMain(&output.def()), PF_Err_NONE);
        EXPECT_TRUE(output.SamePixels(input));
        EXPECT_TRUE(output.PaddingIntact());
        EXPECT_EQ(host.checkouts, 1);
        EXPECT_EQ(host.checkins, 1);
    }
}

}  // namespace
}  // namespace quellith::test
