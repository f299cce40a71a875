/*
 * Checks that an error is recognised by identity and not by its text, through layers of Wrapf and
 * through Join, and that wrapping or joining nothing but empty errors yields no error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tov {
namespace {

TEST(Error, IdentitySurvivesWrappingAndJoining) {
  const Error sentinel = Error::New("game folder not set");
  const Error other = Error::New("game folder not set");
  Error wrapped = Wrapf(sentinel, "apply: {}");
  Error twice = Wrapf(wrapped, "install x: {}");
  EXPECT_EQ(twice.text(), "install x: apply: game folder not set");
  EXPECT_TRUE(twice.Is(sentinel));
  EXPECT_FALSE(twice.Is(other)) << "same text is not the same error";
  EXPECT_TRUE(twice.cause().SameAs(wrapped));

  // The empty error in the middle adds no line to the text, and Is must search every joined
  // branch, since the sentinel sits two wraps down in the last one.
  Error joined = Error::Join({Error::New("a failed"), Error(), twice});
  EXPECT_EQ(joined.text(), "a failed\ninstall x: apply: game folder not set");
  EXPECT_TRUE(joined.Is(sentinel));
  EXPECT_FALSE(Error::Join({Error(), Error()}));
  EXPECT_FALSE(Wrapf(Error(), "x: {}")) << "wrapping no error is no error";
}

}  // namespace
}  // namespace tov
