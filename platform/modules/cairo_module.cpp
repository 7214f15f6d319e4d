// linelab-cairo.so: pictures through cairo.
#include <cairo-svg.h>
#include <cairo.h>

#include "platform/modules/cairo_api.h"

namespace modules {

namespace {

// One face serves both measuring and drawing, so a width from text_width() holds for the text that
// text() then shows.
constexpr const char* kFace = "DejaVu Sans";

// Cairo hands out its encoded output in pieces, so each piece is added after what the string
// already holds. The length is passed on because the bytes are binary and may hold zeros.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Cairo keeps the first error in the context and ignores the drawing calls that follow, so the
// drawing methods check nothing and finish() reports for all of them.
class CairoCanvas : public Canvas {
public:
    CairoCanvas(PictureFormat format, int width, int height) : format_(format) {
        if (format == PictureFormat::svg) {
            // The surface keeps the address of svg_ and writes to it later, so the canvas must
            // stay where it was built.
            surface_ = cairo_svg_surface_create_for_stream(append, &svg_, width, height);
            cairo_svg_surface_restrict_to_version(surface_, CAIRO_SVG_VERSION_1_1);
            cairo_svg_surface_set_document_unit(surface_, CAIRO_SVG_UNIT_PX);  // the PNG's size, not points
        } else {
            surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        }
        cr_ = cairo_create(surface_);
        // A new image surface is all zeros, which is black in RGB24, so white is laid down before
        // anything is drawn.
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    }
    ~CairoCanvas() override {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }

    void colour(double red, double green, double blue, double alpha) override {
        cairo_set_source_rgba(cr_, red, green, blue, alpha);
    }
    void line_style(double width, const double* dashes, int dash_count) override {
        cairo_set_line_width(cr_, width);
        // A count of 0 turns dashing off and gives a solid line.
        cairo_set_dash(cr_, dashes, dash_count, 0);
    }
    void move_to(double x, double y) override { cairo_move_to(cr_, x, y); }
    void line_to(double x, double y) override { cairo_line_to(cr_, x, y); }
    void rectangle(double x, double y, double width, double height) override {
        cairo_rectangle(cr_, x, y, width, height);
    }
    void circle(double x, double y, double radius) override {
        // Without a new sub-path, cairo would join the current point to the start of the arc with
        // a straight line.
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, x, y, radius, 0, 6.283185307179586);
    }
    // Stroking or filling uses up the path, so a shape that needs both must be laid out again in
    // between.
    void stroke() override { cairo_stroke(cr_); }
    void fill() override { cairo_fill(cr_); }

    void text(double x, double y, const std::string& text, double size, TextAnchor anchor, bool bold,
              bool turned) override {
        // This call also selects the face and size that cairo_show_text uses below, so it is
        // needed even where the anchor is left and the width is not.
        double width = text_width(text, size, bold);
        // The shift runs back along the baseline: a text 40 wide starts 20 before x when centred
        // and 40 before it when anchored right.
        double shift = anchor == TextAnchor::left ? 0 : anchor == TextAnchor::centre ? width / 2 : width;
        cairo_save(cr_);
        cairo_translate(cr_, x, y);
        // A quarter turn anticlockwise makes the text read upwards. As the shift is applied after
        // the turn, it moves the start down the page, and the anchor works along the text.
        if (turned) cairo_rotate(cr_, -1.5707963267948966);
        cairo_move_to(cr_, -shift, 0);
        cairo_show_text(cr_, text.c_str());
        cairo_restore(cr_);
    }
    double text_width(const std::string& text, double size, bool bold) override {
        cairo_select_font_face(cr_, kFace, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t extents;
        cairo_text_extents(cr_, text.c_str(), &extents);
        // The advance counts spaces at the ends, which the inked width would leave out.
        return extents.x_advance;
    }

    bool finish(std::string* bytes, std::string* error) override {
        cairo_status_t status = cairo_status(cr_);
        if (status == CAIRO_STATUS_SUCCESS && format_ == PictureFormat::png) {
            // append() adds to the string, so whatever the caller left in it must go first.
            bytes->clear();
            status = cairo_surface_write_to_png_stream(surface_, append, bytes);
        } else if (status == CAIRO_STATUS_SUCCESS) {
            // The end of the SVG is written when the surface is finished, so svg_ is whole only
            // after this. Nothing can be drawn on the canvas from then on.
            cairo_surface_finish(surface_);
            status = cairo_surface_status(surface_);
            *bytes = std::move(svg_);
        }
        if (status == CAIRO_STATUS_SUCCESS) return true;
        *error = cairo_status_to_string(status);
        return false;
    }

private:
    PictureFormat format_;
    std::string svg_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

std::unique_ptr<Canvas> open(PictureFormat format, int width, int height) {
    return std::make_unique<CairoCanvas>(format, width, height);
}

const CairoApi kApi{open};

}  // namespace

}  // namespace modules

LINELAB_MODULE_ENTRY(modules::kCairoModule, modules::kApi);
