#pragma once
// Drawing onto an Image: shapes, images and text (cairo and pango underneath,
// kept out of this header). A Canvas draws into the image it was made for and
// must not outlive it. Coordinates are pixels with (0, 0) at the top left.
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::winsys {

// A straight (not premultiplied) colour.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    static constexpr Color rgb(std::uint32_t rrggbb, std::uint8_t alpha = 255) {
        return {std::uint8_t(rrggbb >> 16), std::uint8_t(rrggbb >> 8), std::uint8_t(rrggbb), alpha};
    }
    friend bool operator==(const Color&, const Color&) = default;
};

struct RectF {
    double x = 0, y = 0, width = 0, height = 0;
    static RectF from(const Rect& r) { return {double(r.left), double(r.top), double(r.width()), double(r.height())}; }
};

// Radii of the top-left, top-right, bottom-right and bottom-left corners.
struct CornerRadii {
    double top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
    static constexpr CornerRadii all(double r) { return {r, r, r, r}; }
    bool none() const { return top_left <= 0 && top_right <= 0 && bottom_right <= 0 && bottom_left <= 0; }
    friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

// A vector outline (our own glyphs and shapes).
class Path {
public:
    Path& move_to(double x, double y);
    Path& line_to(double x, double y);
    Path& curve_to(double x1, double y1, double x2, double y2, double x3, double y3);
    Path& close();

    struct Segment {
        enum class Kind : std::uint8_t { Move, Line, Curve, Close } kind;
        double v[6];
    };
    const std::vector<Segment>& segments() const { return segments_; }

private:
    std::vector<Segment> segments_;
};

// The UI faces: DejaVu Sans for Latin text, WenQuanYi Micro Hei for Chinese;
// fontconfig falls back per character from the first to the second.
struct Font {
    std::string family = "DejaVu Sans, WenQuanYi Micro Hei";
    double size_px = 13;
    int weight = 400;  // 100..900
    bool italic = false;
};

// Text layout flags.
inline constexpr std::uint32_t TEXT_LEFT = 0x00;
inline constexpr std::uint32_t TEXT_CENTER = 0x01;
inline constexpr std::uint32_t TEXT_RIGHT = 0x02;
inline constexpr std::uint32_t TEXT_VCENTER = 0x04;
inline constexpr std::uint32_t TEXT_SINGLE_LINE = 0x20;
inline constexpr std::uint32_t TEXT_WORD_BREAK = 0x10;
inline constexpr std::uint32_t TEXT_END_ELLIPSIS = 0x8000;

class Canvas {
public:
    explicit Canvas(Image& target);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void save();
    void restore();
    void translate(double dx, double dy);
    void clip(const RectF& r);
    void clip_rounded(const RectF& r, const CornerRadii& radii);

    // Replaces every pixel of the clip with `c` (no blending).
    void clear(Color c);
    void fill_rect(const RectF& r, Color c);
    void fill_rounded_rect(const RectF& r, const CornerRadii& radii, Color c);
    void stroke_rounded_rect(const RectF& r, const CornerRadii& radii, Color c, double line_width);
    void fill_ellipse(const RectF& r, Color c);
    void draw_line(double x1, double y1, double x2, double y2, Color c, double line_width);
    void fill_path(const Path& path, Color c);
    // Strokes `path` with butt caps and miter joins (miter limit 4).
    void stroke_path(const Path& path, Color c, double line_width);
    // Draws `image` scaled into `dst` with `opacity` (0..1), blended over.
    void draw_image(const Image& image, const RectF& dst, double opacity = 1.0);

    // Text in the rectangle with the flags above; returns the drawn size.
    Size draw_text(std::string_view utf8, const RectF& r, const Font& font, Color c, std::uint32_t flags);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The size text takes on one line (or wrapped at `wrap_width` when above 0).
Size measure_text(std::string_view utf8, const Font& font, double wrap_width = 0);

}  // namespace ostrel::winsys
