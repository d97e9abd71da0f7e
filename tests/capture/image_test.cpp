/*
 * Checks the path from a grabbed RGBA image to the text the capture commands return: a selection
 * is clamped to the photograph, cropped, then encoded as JPEG and base64. Images are built in
 * memory by the fake display, so no screen is needed. Where the pixels matter after encoding, the
 * text is decoded again and compared by size and mean colour, since JPEG is lossy. The last test
 * covers the step before all this, reading the selection from a command's arguments as an object
 * or an array.
 */
#include "capture/image.h"

#include <gtest/gtest.h>

#include "capture/selection_coords.h"
#include "platform/display/fake/fake_display.h"
#include "shell/args.h"
#include "tests/capture/capture_support.h"

using pellaro::capture::PixelRect;
using platform::display::FakeDisplay;

// The origin is held to the last pixel and the size is then cut to what remains. For x = 3000 and
// width 300 in 3024 columns, 24 remain; x = 5000 becomes 3023 with width 1. A selection outside
// the photograph thus still gives at least one pixel, except when the photograph itself is empty.
TEST(CaptureImage, ClampSelectionToPhotograph) {
  struct Case {
    const char* what;
    PixelRect selection;
    std::uint32_t iw, ih;
    PixelRect expected;
  } cases[] = {
      {"inside", {10, 20, 300, 200}, 3024, 1964, {10, 20, 300, 200}},
      {"cut at the right and bottom edges", {3000, 1900, 300, 200}, 3024, 1964, {3000, 1900, 24, 64}},
      {"x beyond the right edge: 1-pixel strip", {5000, 10, 300, 200}, 3024, 1964, {3023, 10, 1, 200}},
      {"y beyond the bottom edge: 1-pixel strip", {10, 9999, 300, 200}, 3024, 1964, {10, 1963, 300, 1}},
      {"both beyond: the corner pixel", {4000, 4000, 5, 5}, 100, 50, {99, 49, 1, 1}},
      {"huge size", {0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, 64, 32, {0, 0, 64, 32}},
      {"empty photograph", {5, 5, 10, 10}, 0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pellaro::capture::clamp_selection(c.selection, c.iw, c.ih), c.expected) << c.what;
}

TEST(CaptureImage, CropCopiesTheRegion) {
  auto image = FakeDisplay::solid(4, 3, 0, 0, 0);
  // Red holds 10 * y + x, so each value names its own place: the 2x2 region at (1, 1) must read
  // 11, 12, 21, 22. A swapped axis or a wrong row length would give other numbers.
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) image.pixels[(y * 4 + x) * 4] = static_cast<std::uint8_t>(10 * y + x);
  auto part = pellaro::capture::crop(image, {1, 1, 2, 2});
  ASSERT_EQ(part.width, 2u);
  ASSERT_EQ(part.height, 2u);
  std::vector<std::uint8_t> reds;
  for (std::size_t i = 0; i < part.pixels.size(); i += 4) reds.push_back(part.pixels[i]);
  EXPECT_EQ(reds, (std::vector<std::uint8_t>{11, 12, 21, 22}));
}

TEST(CaptureImage, Base64KnownVectors) {
  // RFC 4648 section 10, plus bytes that use "+" and "/".
  std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  // The last vector is chosen by its bits: fb ff bf splits into 62, 63, 62, 63, the two values
  // whose characters are not letters or digits.
  for (const auto& [raw, encoded] : cases) {
    std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    EXPECT_EQ(pellaro::capture::base64_encode(bytes), encoded) << raw;
  }
}

// Neither 37 nor 21 is a multiple of the 8-pixel JPEG block, so a size rounded up to whole blocks
// would show here.
TEST(CaptureImage, JpegRoundTripKeepsSizeAndColour) {
  auto image = FakeDisplay::solid(37, 21, 200, 40, 90);
  // Alpha must not leak into the colour.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0;
  auto text = pellaro::capture::encode_jpeg_base64(image);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  // rfind with position 0 tests the prefix only. The result is bare base64, without a data URL
  // header.
  EXPECT_NE(text.rfind("data:", 0), 0u);
  auto decoded = capture_test::decode_result(text);
  EXPECT_EQ(decoded.width, 37);
  EXPECT_EQ(decoded.height, 21);
  // The tolerance of 6 allows for JPEG loss, yet is far smaller than the gaps between 200, 40 and
  // 90, so swapped channels fail.
  EXPECT_NEAR(decoded.mean(0), 200, 6);
  EXPECT_NEAR(decoded.mean(1), 40, 6);
  EXPECT_NEAR(decoded.mean(2), 90, 6);
}

TEST(CaptureImage, RegionEncodedInPlaceMatchesTheCroppedCopy) {
  // Distinct pixels everywhere, so a wrong row pitch or offset changes the JPEG.
  auto image = FakeDisplay::solid(67, 45, 0, 0, 0);
  // 268 is the byte length of a row, 67 * 4. One row down changes a byte by 268 * 7 + 1 = 1877,
  // which is 85 modulo 256, so neighbouring rows never look alike.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 268);
  // The whole image, an inner region and the last pixel alone: the last one has no room for an
  // offset that is one too far.
  for (PixelRect rect : {PixelRect{0, 0, 67, 45}, PixelRect{13, 9, 31, 20}, PixelRect{66, 44, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height);
    EXPECT_EQ(pellaro::capture::encode_jpeg_base64(image, rect),
              pellaro::capture::encode_jpeg_base64(pellaro::capture::crop(image, rect)));
  }
  // 60 + 10 passes the width of 67. The encoder refuses such a region instead of clamping it, so
  // callers must clamp first.
  EXPECT_THROW(pellaro::capture::encode_jpeg_base64(image, {60, 0, 10, 5}), shell::Error);
}

TEST(CaptureImage, EncodingAnEmptyImageFailsWithTheLibraryText) {
  try {
    pellaro::capture::encode_jpeg_base64({0, 0, {}});
    FAIL() << "encoded an empty image";
  } catch (const shell::Error& e) {
    std::string text = e.what();
    EXPECT_EQ(text.rfind("Failed to encode to JPEG: ", 0), 0u) << text;
    // Something must follow the prefix, but its wording belongs to the library and is not fixed
    // here.
    EXPECT_GT(text.size(), std::string("Failed to encode to JPEG: ").size());
  }
}

TEST(SelectionCoordsArg, ObjectAndArrayForms) {
  using pellaro::SelectionCoords;
  // Goes through a real call object, so the error text carries the command and argument names that
  // are checked below.
  auto parse = [](shell::json coords) {
    shell::Invoke call("capture_selected_area", {{"coords", coords}}, "capture-overlay-0",
                       [](bool, const shell::json&) {});
    return shell::arg<SelectionCoords>(call, "coords");
  };
  SelectionCoords expected{10, 20, 300, 200};
  EXPECT_EQ(parse(shell::json::array({10, 20, 300, 200})), expected);
  EXPECT_EQ(parse({{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}, {"extra", "ignored"}}), expected);
  // 4294967295 is the largest 32-bit unsigned value and must survive unchanged; the list below has
  // the next number up, which must be refused.
  EXPECT_EQ(parse(shell::json::array({0, 0, 4294967295u, 1})), (SelectionCoords{0, 0, 4294967295u, 1}));

  // Each entry breaks one rule: too few or too many elements, a missing key, a fraction, a
  // negative number, a number over 32 bits, a number given as text, and text in place of the whole
  // value.
  shell::json bad[] = {
      shell::json::array({10, 20, 300}),
      shell::json::array({10, 20, 300, 200, 5}),
      {{"x", 10}, {"y", 20}, {"width", 300}},
      {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 2.5}},
      {{"x", -1}, {"y", 20}, {"width", 300}, {"height", 200}},
      {{"x", 4294967296u}, {"y", 20}, {"width", 300}, {"height", 200}},
      shell::json::array({"10", 20, 300, 200}),
      "10,20,300,200",
  };
  for (const auto& coords : bad) {
    try {
      parse(coords);
      ADD_FAILURE() << "accepted " << coords.dump();
    } catch (const shell::ArgError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid args `coords` for command `capture_selected_area`: ", 0), 0u)
          << e.what();
    }
  }
}
