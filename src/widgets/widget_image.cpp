// Image widget: a PNG file at a pixel position, optionally reloaded, hidden or inverted.
#include "widgets/widget_image.h"

#include <gd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/log.h"
#include "core/truncate.h"
#include "sched/timer.h"
#include "widgets/gd_library.h"
#include "widgets/widget_classes.h"

// An image exists only once the library was loaded.
void GdImageDeleter::operator()(gdImageStruct* image) const { gd_library()->destroy(image); }

namespace {

// Larger pictures cannot be meant for these displays; decoding one would take the memory
// and the time of the whole daemon.
constexpr unsigned MAX_IMAGE_SIDE = 4096;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

unsigned read_be32(const unsigned char* p) {
    return (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | unsigned{p[3]};
}

// The PNG signature and an IHDR chunk with a size this widget is willing to decode.
bool plausible_png(std::FILE* file) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char head[24];
    if (std::fread(head, 1, sizeof head, file) != sizeof head) return false;
    if (std::memcmp(head, signature, sizeof signature) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    const unsigned width = read_be32(head + 16), height = read_be32(head + 20);
    if (width == 0 || height == 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) return false;
    return std::fseek(file, 0, SEEK_SET) == 0;
}


// libgd keeps 7 bits of alpha, 0 opaque and 127 transparent.
Rgba convert(int pixel, bool inverted) {
    const int a = gdTrueColorGetAlpha(pixel);
    Rgba c{static_cast<std::uint8_t>(gdTrueColorGetRed(pixel)), static_cast<std::uint8_t>(gdTrueColorGetGreen(pixel)),
           static_cast<std::uint8_t>(gdTrueColorGetBlue(pixel)),
           static_cast<std::uint8_t>(a == 127 ? 0 : 255 - 2 * a)};
    if (inverted) {
        c.R = static_cast<std::uint8_t>(255 - c.R);
        c.G = static_cast<std::uint8_t>(255 - c.G);
        c.B = static_cast<std::uint8_t>(255 - c.B);
    }
    return c;
}

void clear_pixels(ImageState* image) {
    if (image->pixels)
        std::fill_n(image->pixels.get(), static_cast<std::size_t>(image->width) * image->height, Rgba{0, 0, 0, 0});
}

// Reads the file when there is no picture yet or when reloading. A file that cannot be
// decoded leaves the last good picture in place; the next update tries again.
bool read_file(const char* name, ImageState* image) {
    const char* path = prop_string(&image->file);
    if (!path || !*path) {
        log_error("Warning: Image %s has no file", name);
        clear_pixels(image);
        return false;
    }
    File file(std::fopen(path, "rb"));
    if (!file) {
        log_error("Warning: Image %s: fopen(%s) failed: %s", name, path, std::strerror(errno));
        clear_pixels(image);
        return false;
    }
    GdImage decoded = image_decode_png(file.get());
    if (!decoded) {
        log_error("Warning: Image %s: CreateFromPng(%s) failed!", name, path);
        if (!image->image) clear_pixels(image);
        return image->image != nullptr;
    }
    image->image = std::move(decoded);
    return true;
}

void load(const char* name, ImageState* image) {
    if ((!image->image || prop_number(&image->reload) != 0) && !read_file(name, image)) return;
    clear_pixels(image);

    gdImagePtr gd = image->image.get();
    const int width = gdImageSX(gd), height = gdImageSY(gd);
    if (width > image->width) {
        image->width = width;
        image->pixels.reset();
    }
    if (height > image->height) {
        image->height = height;
        image->pixels.reset();
    }
    if (!image->pixels && image->width > 0 && image->height > 0) {
        const std::size_t count = static_cast<std::size_t>(image->width) * image->height;
        image->pixels.reset(new (std::nothrow) Rgba[count]());
        if (!image->pixels) {
            log_error("Warning: Image %s: malloc(%d) failed: %s", name, static_cast<int>(count * sizeof(Rgba)),
                      std::strerror(ENOMEM));
            return;
        }
    }

    const bool inverted = truncate_to_int(prop_number(&image->inverted)) != 0;
    if (prop_number(&image->visible) == 0) return;

    const auto pixel = gd_library()->get_true_color_pixel;
    for (int x = 0; x < width; x++)
        for (int y = 0; y < height; y++)
            image->pixels[static_cast<std::size_t>(y) * image->width + x] = convert(pixel(gd, x, y), inverted);
}

void image_update(void* data) {
    Widget* widget = static_cast<Widget*>(data);
    ImageState* image = static_cast<ImageState*>(widget->data);
    if (!image) return;

    // Instances of one name share one picture, which only the first one loads.
    if (!widget->parent) {
        prop_evaluate(&image->file);
        prop_evaluate(&image->update);
        prop_evaluate(&image->reload);
        prop_evaluate(&image->visible);
        prop_evaluate(&image->inverted);
        load(widget->name.c_str(), image);
        // Every place shows the new picture at once, whatever order the places' timers run in.
        draw_places(image->places);
    } else if (widget->wclass && widget->wclass->draw) {
        widget->wclass->draw(widget);
    }

    const double update = prop_number(&image->update);
    if (update > 0) group_timer_add(image_update, widget, truncate_to_int(update), 1);
}

int image_init(Widget* widget) {
    if (widget->parent) {
        widget->data = widget->parent->data;
        if (widget->data) static_cast<ImageState*>(widget->data)->places.push_back(widget);
    } else {
        const std::string section = "Widget:" + widget->name;
        const char* s = section.c_str();
        auto image = std::make_unique<ImageState>();
        image->places.push_back(widget);
        prop_load(s, "file", nullptr, &image->file);
        prop_load(s, "update", "100", &image->update);
        prop_load(s, "reload", "0", &image->reload);
        prop_load(s, "visible", "1", &image->visible);
        prop_load(s, "inverted", "0", &image->inverted);
        if (!prop_valid(&image->file)) log_error("Warning: widget %s has no file", s);
        // Nothing is loaded yet, so the extent is empty: the end equals the start.
        widget->x2 = widget->col + image->width;
        widget->y2 = widget->row + image->height;
        widget->data = image.release();
    }
    image_update(widget);
    return 0;
}

int image_quit(Widget* widget) {
    // The state belongs to the first instance; the others only borrow it.
    if (widget->parent) {
        widget->data = nullptr;
        return 0;
    }
    ImageState* image = static_cast<ImageState*>(widget->data);
    if (!image) return 0;
    prop_release(&image->file);
    prop_release(&image->update);
    prop_release(&image->reload);
    prop_release(&image->visible);
    prop_release(&image->inverted);
    delete image;
    widget->data = nullptr;
    return 0;
}

}  // namespace

const WidgetClass Widget_Image = {"image", WIDGET_TYPE_XY, image_init, nullptr, nullptr, image_quit};

GdImage image_decode_png(std::FILE* file) {
    if (!plausible_png(file)) return nullptr;
    const GdLibrary* gd = gd_library();
    return gd ? GdImage(gd->create_from_png(file)) : nullptr;
}
