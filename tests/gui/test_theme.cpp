// The dark look, checked on the pixels of the real widgets: each test renders the window's
// widgets on the offscreen platform (QWidget::grab) and samples the colours and the text they
// show. Flat areas are compared exactly, well inside their edges; text is checked by the
// presence of its colour and by the size of its ink against text drawn in the expected font.
#include "open_picker.hpp"
#include "process_events_until.hpp"
#include "restarter_app.hpp"
#include "unanswered_dialog_guard.hpp"

#include "browser_picker.hpp"
#include "dialogs.hpp"
#include "fake_host.hpp"
#include "main_window.hpp"
#include "scripted_dialogs.hpp"
#include "temp_dir.hpp"
#include "theme.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace restarter_gui;
using restarter_test::FakeHost;
using restarter_test::open_picker;
using restarter_test::ScriptedDialogs;
using restarter_test::TempDir;
using restarter_test::write_file;

using restarter_test::process_events_until;

namespace {

// Runs pending events first, so that queued style, layout and focus changes are painted before the
// picture is taken. The fixed RGB32 format, without alpha, is the one reference_ink uses too, so
// that expect_font can compare two images with ==.
QImage grab(QWidget* widget) {
    QCoreApplication::processEvents();
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Saves a grab for a person to look at when THEME_TEST_IMAGES names a folder.
void keep(const QImage& image, const std::string& name) {
    // With the variable unset getenv returns null and nothing is written. The result of save is
    // not looked at, so a folder that cannot be written does not fail a test.
    if (const char* folder = std::getenv("THEME_TEST_IMAGES")) {
        image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }
}

// Gives the colour as "#rrggbb" in small letters. Tests compare this text with the COLOR_
// constants directly, so a constant spelled in capitals would fail even for the right colour;
// where a test compares hex with hex, the spelling drops out.
std::string hex(QColor color) {
    return color.name().toStdString();
}

QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// The largest difference in one channel, not a sum: (10, 20, 30) and (12, 15, 30) are 5 apart.
// Alpha plays no part. The result runs from 0 to 255.
int distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

// How far the pixel of `area` nearest to `color` is from it; 0 when the colour is there.
int nearest(const QImage& image, const QRect& area, QColor color) {
    // One more than the largest possible distance, so an area with no pixel inside the image
    // returns 256 and cannot pass for a colour that was found.
    int best = 256;
    // Clipping keeps pixelColor inside the image. The right and bottom of a QRect are the last
    // column and row that belong to it, hence the <= in the loops; for an empty rectangle they lie
    // before left and top, and the loops do not run.
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            best = std::min(best, distance(image.pixelColor(x, y), color));
        }
    }
    return best;
}

// Tolerance 0 counts exact matches and so leaves out the blended pixels at the edges of strokes.
// Thin slanting strokes, such as the mark of the check box, may have few pure pixels and need a
// wider tolerance.
int count_within(const QImage& image, const QRect& area, QColor color, int tolerance) {
    int count = 0;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            count += distance(image.pixelColor(x, y), color) <= tolerance ? 1 : 0;
        }
    }
    return count;
}

// The bounding box of the pixels of `area` that differ from `background`.
QRect ink_box(const QImage& image, const QRect& area, QColor background) {
    // Starts as a null rectangle, which a union ignores, so the first differing pixel sets the
    // box. It is still null on return when the area holds nothing but background.
    QRect box;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (image.pixelColor(x, y) != background) {
                // Grows the box by one pixel: ink at (12, 5) and (20, 9) gives left 12, top 5,
                // width 9 and height 5.
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// The size is in points, so its height in pixels follows the screen's resolution. Qt replaces a
// family that is not installed without an error, which is why expect_font asks for the families
// the application itself picked.
QFont font_of(const QString& family, int points, bool bold) {
    QFont font(family, points);
    font.setBold(bold);
    return font;
}

// The ink of `area`: the pixels that differ from `background`, cut to their bounding box.
QImage ink(const QImage& image, const QRect& area, QColor background) {
    // Cutting to the box removes the position, so text can be compared wherever it sits in a
    // widget. For an area without ink the box is null, and QImage::copy then returns the whole
    // image, not an empty one.
    return image.copy(ink_box(image, area, background));
}

// The ink of `text` drawn in `font` and `foreground` on `background`, as a widget draws it,
// starting `x_fraction` of a pixel to the right (centred text starts between pixels).
QImage reference_ink(const QString& text, const QFont& font, QColor foreground, QColor background,
                     qreal x_fraction) {
    const QFontMetrics metrics(font);
    // Leaves about 20 pixels on each side, so that strokes reaching past the advance width, or
    // moved by the fraction, are not cut off.
    QPixmap canvas(metrics.horizontalAdvance(text) + 40, metrics.height() + 40);
    // The background has to be the one the widget uses, because the smoothed edges of letters are
    // mixed from both colours and are compared exactly.
    canvas.fill(background);
    {
        // The block ends the painter before the pixmap is read back below.
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(foreground);
        // With a point, drawText takes the left end of the baseline and not the top of the text,
        // so the ascent is added to the 20 pixel margin.
        painter.drawText(QPointF(20 + x_fraction, 20 + metrics.ascent()), text);
    }
    const QImage image = canvas.toImage().convertToFormat(QImage::Format_RGB32);
    return ink(image, image.rect(), background);
}

// The WCAG relative luminance of an sRGB colour, and the contrast ratio of two colours.
double relative_luminance(QColor color) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) +
           0.0722 * linear(color.blue());
}

double contrast(QColor a, QColor b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double FOCUS_CONTRAST = 3.0;
// How much of a control's surroundings a focus grab takes in, on every side.
constexpr int FOCUS_MARGIN = 4;

QImage grab_area(QWidget* window, const QRect& area) {
    QCoreApplication::processEvents();
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// The pixels a focus change turned into a ring, between two grabs of the same area.
struct FocusRing {
    int changed = 0; // pixels that differ
    int ring = 0;    // of those, the ones that pass both contrast tests
    bool encloses = false;
    // The weakest contrast met, for the failure message.
    double weakest_change = 0;
    double weakest_border = 0;
    QColor weakest_border_pair[2];

    std::string describe() const {
        return "no closed ring of focus pixels around the control: " + std::to_string(changed) +
               " pixels changed, " + std::to_string(ring) +
               " of them to a colour 3:1 from before and from all they border (weakest change " +
               std::to_string(weakest_change) + ":1, weakest border " +
               std::to_string(weakest_border) + ":1, " + hex(weakest_border_pair[0]) + " on " +
               hex(weakest_border_pair[1]) + ")";
    }
};

// A pixel is part of the ring when the focus changed it to a colour 3:1 from the one it had,
// and that colour is 3:1 from each of its four neighbours outside the changed ones. The ring
// encloses the control when the pixels that cannot be reached from the edge of the grab
// without crossing it include some of the control's own.
FocusRing find_focus_ring(const QImage& before, const QImage& after, const QRect& control) {
    FocusRing result;
    const int w = after.width();
    const int h = after.height();
    std::vector<char> strong(static_cast<std::size_t>(w * h), 0);
    const auto at_index = [w](int x, int y) { return static_cast<std::size_t>(y * w + x); };
    result.weakest_change = 1e9;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QColor was = before.pixelColor(x, y);
            const QColor now = after.pixelColor(x, y);
            if (was == now) {
                continue;
            }
            ++result.changed;
            const double change = contrast(was, now);
            result.weakest_change = std::min(result.weakest_change, change);
            strong[at_index(x, y)] = change >= FOCUS_CONTRAST ? 1 : 0;
        }
    }
    std::vector<char> ring(strong.size(), 0);
    result.weakest_border = 1e9;
    const QPoint steps[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!strong[at_index(x, y)]) {
                continue;
            }
            bool passes = true;
            for (const QPoint step : steps) {
                const int nx = x + step.x();
                const int ny = y + step.y();
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || strong[at_index(nx, ny)]) {
                    continue;
                }
                const double border = contrast(after.pixelColor(x, y), after.pixelColor(nx, ny));
                if (border < result.weakest_border) {
                    result.weakest_border = border;
                    result.weakest_border_pair[0] = after.pixelColor(x, y);
                    result.weakest_border_pair[1] = after.pixelColor(nx, ny);
                }
                passes = passes && border >= FOCUS_CONTRAST;
            }
            ring[at_index(x, y)] = passes ? 1 : 0;
            result.ring += passes ? 1 : 0;
        }
    }
    // Flood the grab from its edge through everything but the ring.
    std::vector<char> reached(ring.size(), 0);
    std::vector<QPoint> todo;
    for (int x = 0; x < w; ++x) {
        todo.push_back({x, 0});
        todo.push_back({x, h - 1});
    }
    for (int y = 0; y < h; ++y) {
        todo.push_back({0, y});
        todo.push_back({w - 1, y});
    }
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h) {
            continue;
        }
        const std::size_t i = at_index(p.x(), p.y());
        if (reached[i] || ring[i]) {
            continue;
        }
        reached[i] = 1;
        for (const QPoint step : steps) {
            todo.push_back(p + step);
        }
    }
    const QRect inside = control & after.rect();
    for (int y = inside.top(); y <= inside.bottom() && !result.encloses; ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const std::size_t i = at_index(x, y);
            if (!reached[i] && !ring[i]) {
                result.encloses = true;
                break;
            }
        }
    }
    return result;
}

// Names the kind of family instead of the family, since the application picks its fonts at run
// time from those installed; ThemeTest::family turns the flag into a name.
struct FontSpec {
    bool mono;
    int points;
    bool bold;
};

} // namespace

// The window on a throw-away home, shown and active so that focus and hover apply.
class ThemeTest : public ::testing::Test {
protected:
    // The application gets pointers to host and dialogs. As members they are destroyed after the
    // destructor's body has deleted the window, so both outlive it.
    TempDir home;
    FakeHost host{"Linux"};
    ScriptedDialogs dialogs;
    QPointer<MainWindow> root;
    RestarterApp* app = nullptr;

    // The fake host and the configuration file are filled in before RestarterApp is made, so that
    // what it reads at start-up comes from the throw-away home.
    ThemeTest() {
        host.home = home.path();
        host.executable = home / "build" / "gui" / "BrenvikRestarter";
        host.path_executables["firefox"] = "/usr/bin/firefox";
        host.path_executables["chromium"] = "/usr/bin/chromium";
        // Nothing listens on the discard port, so the start-up update check ends at once.
        write_file(home / ".brenvik-restarter" / "config.json",
                   R"({"username": "ann", "base_url": "https://127.0.0.1:9",)"
                   R"( "extension_prompted": true})");
        root = new MainWindow;
        app = new RestarterApp(root, {.host = &host, .dialogs = &dialogs});
        root->show();
        QApplication::setActiveWindow(root);
        root->activateWindow();
        // Keyboard focus needs an active window. An ASSERT cannot be used in a constructor, since
        // it returns a value-less result from the function; a window that stays inactive shows up
        // later as a failure in focus().
        process_events_until([this] { return root->isActiveWindow(); });
    }

    ~ThemeTest() override {
        // The stop event and the new watchdog generation go out while app can still be used.
        // Nothing here touches app after the window is deleted, and the QPointer makes that delete
        // harmless if the window is already gone.
        app->stop_event->set();
        ++*app->watchdog_generation;
        delete root.data();
    }

    QString family(bool mono) const { return mono ? app->mono_font : app->sans_font; }

    // Expects the text in `area` of `image` to be drawn exactly as `expected` draws `text`, at
    // some fraction of a pixel from where it starts.
    void expect_font(const QImage& image, const QRect& area, QColor background, QColor foreground,
                     const QString& text, FontSpec expected) {
        // Whatever in the area differs from the background counts as ink, so a border, an arrow or
        // a text cursor inside it would widen the box and spoil the match. Callers shrink the area
        // to leave such parts out.
        const QImage shown = ink(image, area, background);
        const QFont font = font_of(family(expected.mono), expected.points, expected.bold);
        bool matched = false;
        // Smoothed letter edges depend on where between two pixels the text starts, so 64 starts
        // from 0 to 63/64 are tried. Text centred at 10.5 matches at step 32. Whole pixels need no
        // trying, because ink() drops the position.
        for (int step = 0; step < 64 && !matched; ++step) {
            matched = shown == reference_ink(text, font, foreground, background, step / 64.0);
        }
        EXPECT_TRUE(matched) << text.toStdString() << " (ink " << shown.width() << "x"
                             << shown.height() << ") is not drawn in "
                             << font.family().toStdString() << " " << expected.points
                             << (expected.bold ? " bold" : "");
    }

    // The ASSERT here returns from this helper and not from the test that called it: a focus that
    // does not arrive is reported as a failure, and the test then goes on.
    void focus(QWidget* widget) {
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(process_events_until([widget] { return widget->hasFocus(); }));
    }

    // Grabs `widget` and a margin of its surroundings from its window, with the focus on
    // `elsewhere` and then on `widget`, and expects a focus ring in the difference.
    void expect_focus_ring(QWidget* widget, QWidget* elsewhere, bool under_pointer) {
        QWidget* window = widget->window();
        const QRect control(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QRect area =
            control.adjusted(-FOCUS_MARGIN, -FOCUS_MARGIN, FOCUS_MARGIN, FOCUS_MARGIN) &
            window->rect();
        set_under_pointer(widget, under_pointer);
        focus(elsewhere);
        const QSize size_before = widget->size();
        const QImage before = grab_area(window, area);
        focus(widget);
        set_under_pointer(widget, under_pointer);
        const QImage after = grab_area(window, area);
        static int grabs = 0;
        ++grabs;
        keep(before, "focus-" + std::to_string(grabs) + "-off");
        keep(after, "focus-" + std::to_string(grabs) + "-on");
        EXPECT_EQ(widget->size(), size_before) << "the focus changed the control's size";
        const FocusRing ring = find_focus_ring(before, after, control.translated(-area.topLeft()));
        EXPECT_GT(ring.changed, 0) << "the focus changes nothing";
        EXPECT_TRUE(ring.encloses) << ring.describe();
        set_under_pointer(widget, false);
    }

    // Puts the pointer over `widget` or takes it away, as the window system reports it.
    static void set_under_pointer(QWidget* widget, bool under) {
        // Styles take the hover state from this attribute, by way of QWidget::underMouse. The
        // events sent below do not come from a real pointer, so the attribute is set by hand.
        widget->setAttribute(Qt::WA_UnderMouse, under);
        const QPointF inside = QRectF(widget->rect()).center();
        const QPointF outside(-1, -1);
        // The last argument is the position before the move, so entering goes from outside to the
        // centre and leaving goes back. The point (-1, -1) lies just beyond the top left corner.
        QHoverEvent hover(under ? QEvent::HoverEnter : QEvent::HoverLeave, under ? inside : outside,
                          widget->mapToGlobal(under ? inside : outside), under ? outside : inside);
        // sendEvent delivers at once and does not take ownership, so the event may live on the
        // stack and the widget has handled it before the caller grabs an image.
        QApplication::sendEvent(widget, &hover);
        // A push button decides that it is hovered from the pointer's moves.
        QMouseEvent move(QEvent::MouseMove, under ? inside : outside,
                         widget->mapToGlobal(under ? inside : outside), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }

    // Matches the whole text exactly and returns the first such label, or null when there is none.
    // Changing a caption in the window therefore means changing it in the tests that look it up
    // here.
    QLabel* label_with_text(const QString& text) const {
        for (QLabel* label : root->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return label;
            }
        }
        return nullptr;
    }
};

TEST_F(ThemeTest, FontFamiliesComeFromThePreferenceLists) {
    struct Case {
        QStringList preferred;
        QString expected;
    };
    // In the first case a missing family is skipped and the next one wins although the third is
    // installed too, so the order of the list counts. An empty list goes straight to the fallback.
    const Case cases[] = {
        {{"No Such Family", "DejaVu Sans Mono", "DejaVu Sans"}, "DejaVu Sans Mono"},
        {{"dejavu sans"}, "Fallback"}, // names compare exactly
        {{}, "Fallback"},
    };
    // Without these two families the first case could not give its expected result, so the test
    // stops here and names the package to install.
    ASSERT_TRUE(QFontDatabase::families().contains("DejaVu Sans")) << "fonts-dejavu-core";
    ASSERT_TRUE(QFontDatabase::families().contains("DejaVu Sans Mono")) << "fonts-dejavu-core";
    for (const Case& c : cases) {
        EXPECT_EQ(_pick_font(c.preferred, "Fallback"), c.expected)
            << c.preferred.join(", ").toStdString();
    }
    EXPECT_EQ(app->sans_font, _pick_font(SANS_FONT_PREFERENCES, default_sans_family()));
    EXPECT_EQ(app->mono_font, _pick_font(MONO_FONT_PREFERENCES, default_mono_family()));
    // If both were the same family, the font checks of the other tests could not tell a label in
    // the wrong one.
    EXPECT_NE(app->sans_font, app->mono_font);
}

// Every named label style and the plain one: background, text colour and font.
TEST_F(ThemeTest, LabelsShowTheirStyle) {
    // Gives the label ink to sample; an empty label would show no text colour and no font.
    app->extension_status_label->setText("Extension ready.");
    struct Case {
        QLabel* label;
        const char* background;
        const char* foreground;
        FontSpec font;
    };
    const Case cases[] = {
        {label_with_text("Brenvik username"), COLOR_BG, COLOR_TEXT, {false, 11, false}},
        {app->extension_status_label, COLOR_BG, COLOR_TEXT_MUTED, {false, 9, false}},
        {label_with_text("// ACCOUNT"), COLOR_BG, COLOR_PRIMARY, {true, 10, true}},
        {label_with_text("// LOG"), COLOR_BG, COLOR_PRIMARY, {true, 10, true}},
        {label_with_text("BRENVIK RESTARTER"), COLOR_SURFACE, COLOR_TEXT, {true, 14, true}},
        {app->status_label, COLOR_BG, COLOR_TEXT_MUTED, {true, 9, false}},
        {app->status_dot_label, COLOR_BG, COLOR_TEXT_MUTED, {false, 12, true}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.label, nullptr);
        SCOPED_TRACE(c.label->text().toStdString());
        const QImage image = grab(c.label);
        // Going through QColor and back with hex gives both sides of the comparison the same
        // spelling.
        const QColor background(c.background);
        // The whole outer ring of the label is its background.
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
              QPoint(image.width() - 1, image.height() - 1)}) {
            EXPECT_EQ(hex(at(image, corner.x(), corner.y())), hex(background));
        }
        // A distance of 0 needs at least one pixel fully covered by a stroke, not just a smoothed
        // edge.
        EXPECT_EQ(nearest(image, image.rect(), QColor(c.foreground)), 0)
            << "no pixel in " << c.foreground;
        // The whole label can serve as the area because it has no border: all that differs from
        // the background is text.
        expect_font(image, image.rect(), background, QColor(c.foreground), c.label->text(), c.font);
    }
}

TEST_F(ThemeTest, HeaderBandAndBodyBackgrounds) {
    QWidget* header = label_with_text("BRENVIK RESTARTER")->parentWidget();
    // The band is found as the parent of its title. This stops the test if the title is ever moved
    // into another container, before the wrong widget is sampled.
    ASSERT_EQ(style_name(header), "Header.TFrame");
    const QImage band = grab(header);
    EXPECT_EQ(hex(at(band, 2, 2)), COLOR_SURFACE);
    EXPECT_EQ(hex(at(band, band.width() - 3, band.height() - 3)), COLOR_SURFACE);
    ASSERT_NE(app->header_icon_label, nullptr);
    const QImage icon = grab(app->header_icon_label);
    EXPECT_EQ(hex(at(icon, 0, 0)), COLOR_SURFACE); // the icon's transparent corner

    // Below the band, in the body's margin and between the sections.
    const QImage window = grab(root);
    // bottom() is the last row of the band, so this is six rows under it. The geometry is relative
    // to the band's parent and is used here as a position in the window, which holds while that
    // parent starts at the window's top left corner.
    const int below = header->geometry().bottom() + 6;
    EXPECT_EQ(hex(at(window, 6, below)), COLOR_BG);
    EXPECT_EQ(hex(at(window, window.width() - 6, window.height() - 2)), COLOR_BG);
    // The samples above could be painted by child widgets; this checks the colour the window
    // itself carries.
    EXPECT_EQ(hex(root->palette().color(QPalette::Window)), COLOR_BG);
}

// Disabled comes before active: a disabled button under the pointer keeps its disabled look.
TEST_F(ThemeTest, ButtonsInEveryState) {
    app->extension_btn->setEnabled(true);
    struct Case {
        QPushButton* button;
        bool enabled;
        bool under_pointer;
        const char* background;
        const char* foreground;
    };
    const Case cases[] = {
        {app->start_btn, true, false, COLOR_PRIMARY, COLOR_ON_PRIMARY},
        {app->start_btn, true, true, COLOR_PRIMARY_HOVER, COLOR_ON_PRIMARY},
        {app->start_btn, false, false, COLOR_BORDER, COLOR_TEXT_MUTED},
        {app->start_btn, false, true, COLOR_BORDER, COLOR_TEXT_MUTED},
        {app->stop_btn, true, false, COLOR_SURFACE_ALT, COLOR_TEXT},
        {app->stop_btn, true, true, COLOR_SURFACE_HI, COLOR_TEXT},
        {app->stop_btn, false, false, COLOR_SURFACE, COLOR_TEXT_MUTED},
        {app->stop_btn, false, true, COLOR_SURFACE, COLOR_TEXT_MUTED},
        {app->extension_btn, true, true, COLOR_SURFACE_HI, COLOR_TEXT},
        {app->extension_btn, false, true, COLOR_SURFACE, COLOR_TEXT_MUTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString() + (c.enabled ? " enabled" : " disabled") +
                     (c.under_pointer ? " under the pointer" : ""));
        c.button->setEnabled(c.enabled);
        // Follows setEnabled, so that the button meets the pointer in the state being tested. A
        // disabled widget ignores mouse events, but the attribute still marks it as hovered, which
        // is the situation the disabled rows with the pointer need.
        set_under_pointer(c.button, c.under_pointer);
        const QImage image = grab(c.button);
        const bool secondary = style_name(c.button) == "Secondary.TButton";
        const QColor background(c.background);
        EXPECT_EQ(hex(at(image, 3, 3)), hex(background));
        EXPECT_EQ(hex(at(image, image.width() - 4, image.height() / 2)), hex(background));
        // The outermost column tells the two kinds of button apart: a secondary button has a
        // border in its own colour there, while the others show their fill right to the edge.
        EXPECT_EQ(hex(at(image, 0, image.height() / 2)),
                  secondary ? COLOR_BORDER_STRONG : hex(background));
        EXPECT_EQ(nearest(image, image.rect(), QColor(c.foreground)), 0);
        // Two pixels are taken off each side, or the border of a secondary button would count as
        // ink and no reference would match.
        expect_font(image, image.rect().adjusted(2, 2, -2, -2), background, QColor(c.foreground),
                    c.button->text(), {false, 10, true});
        set_under_pointer(c.button, false);
    }
}

TEST_F(ThemeTest, EntryOutlineFollowsTheFocus) {
    QLineEdit* entry = app->interval_entry;
    entry->setText("HH 11"); // upright strokes, drawn in the full text colour
    // Another field takes the focus first, so that the entry shows its plain outline. It also
    // keeps the blinking text cursor out of the image, which the font check below would take for
    // ink.
    focus(app->cooldown_entry);
    QImage image = grab(entry);
    const int middle = image.height() / 2;
    EXPECT_EQ(hex(at(image, 0, middle)), COLOR_BORDER_STRONG);
    EXPECT_EQ(hex(at(image, image.width() - 1, middle)), COLOR_BORDER_STRONG);
    EXPECT_EQ(hex(at(image, 3, 3)), COLOR_SURFACE_ALT);
    EXPECT_EQ(hex(at(image, image.width() - 4, image.height() - 4)), COLOR_SURFACE_ALT);
    EXPECT_EQ(nearest(image, image.rect(), QColor(COLOR_TEXT)), 0);
    // The drop-down's font, so that the fields of the form match.
    expect_font(image, image.rect().adjusted(2, 2, -2, -2), QColor(COLOR_SURFACE_ALT),
                QColor(COLOR_TEXT), entry->text(), {false, 10, false});

    // The font is not checked again with the focus, since the text cursor may now be in the
    // picture.
    focus(entry);
    image = grab(entry);
    EXPECT_EQ(hex(at(image, 0, middle)), COLOR_PRIMARY);
    EXPECT_EQ(hex(at(image, image.width() / 2, 0)), COLOR_PRIMARY);
    EXPECT_EQ(hex(at(image, 3, 3)), COLOR_SURFACE_ALT);
}

// The read-only drop-down keeps its field and text with the focus; only the outline changes.
TEST_F(ThemeTest, DropDownFieldArrowAndOutline) {
    QComboBox* combo = app->browser_combo;
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "with the focus" : "without the focus");
        // The cast gives both branches of the conditional one pointer type.
        focus(focused ? static_cast<QWidget*>(combo) : app->username_entry);
        const QImage image = grab(combo);
        const int middle = image.height() / 2;
        const char* outline = focused ? COLOR_PRIMARY : COLOR_BORDER_STRONG;
        EXPECT_EQ(hex(at(image, 0, middle)), outline);
        EXPECT_EQ(hex(at(image, image.width() - 1, middle)), outline);
        EXPECT_EQ(hex(at(image, image.width() / 2, image.height() - 1)), outline);
        EXPECT_EQ(hex(at(image, 3, 3)), COLOR_SURFACE_ALT);
        EXPECT_EQ(hex(at(image, image.width() / 2, 3)), COLOR_SURFACE_ALT);
        // The left half, without the border: the arrow at the right end stays out of the search
        // for the text colour.
        const QRect text_area(1, 1, image.width() / 2, image.height() - 2);
        EXPECT_EQ(nearest(image, text_area, QColor(COLOR_TEXT)), 0);
        // The arrow, in the drop-down button at the right end, on the field colour.
        const QRect button(image.width() - 21, 1, 20, image.height() - 2);
        // Asks for a number of pure pixels and not for an exact shape, so the arrow may be drawn a
        // little differently without failing.
        EXPECT_GE(count_within(image, button, QColor(COLOR_TEXT_MUTED), 0), 10);
        // The corner of the button is clear of the arrow and must not stand out from the field.
        EXPECT_EQ(hex(at(image, button.left() + 2, button.top() + 2)), COLOR_SURFACE_ALT);
    }
}

TEST_F(ThemeTest, DropDownPopupList) {
    QComboBox* combo = app->browser_combo;
    // Three rows are needed: row 0 is the current choice, row 1 gets highlighted and row 2 is the
    // plain one to compare with.
    ASSERT_GE(combo->count(), 3);
    combo->setCurrentIndex(0);
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(process_events_until([view] { return view->isVisible(); }));
    // Done after the popup is visible, because opening it selects the combo's own current row,
    // here row 0.
    view->setCurrentIndex(view->model()->index(1, 0));
    const QImage image = grab(view);
    keep(grab(view->window()), "popup");

    const QRect highlighted = view->visualRect(view->model()->index(1, 0));
    const QRect plain = view->visualRect(view->model()->index(2, 0));
    // Three pixels from the right end the row is past its text, so the sample is pure background.
    // It also shows that the highlight spans the row and not just the words.
    EXPECT_EQ(hex(at(image, highlighted.right() - 3, highlighted.center().y())), COLOR_PRIMARY);
    EXPECT_EQ(nearest(image, highlighted, QColor(COLOR_ON_PRIMARY)), 0);
    EXPECT_EQ(hex(at(image, plain.right() - 3, plain.center().y())), COLOR_SURFACE_ALT);
    EXPECT_EQ(nearest(image, plain, QColor(COLOR_TEXT)), 0);
    expect_font(image, plain.adjusted(1, 1, -1, -1), QColor(COLOR_SURFACE_ALT), QColor(COLOR_TEXT),
                combo->itemText(2), {false, 10, false});
    expect_font(image, highlighted.adjusted(1, 1, -1, -1), QColor(COLOR_PRIMARY),
                QColor(COLOR_ON_PRIMARY), combo->itemText(1), {false, 10, false});
    combo->hidePopup();
}

TEST_F(ThemeTest, CheckBoxSquareMarkAndBackground) {
    QCheckBox* box = app->autostart_check;
    // The place of the square is asked from the style, which needs the widget's size and state in
    // the option. Fixed numbers would break with another font or resolution.
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    ASSERT_GE(square.width(), 12);
    // Two pixels in from each side leave the outline out. With the 12 pixels asked for above, 8
    // columns are left to look at.
    const QRect inside = square.adjusted(2, 2, -2, -2);

    box->setChecked(false);
    QImage image = grab(box);
    // Unchecked, the square must be one flat colour: for a square of 12 by 12 all 64 inner pixels
    // have to match, so a stray mark fails the test.
    EXPECT_EQ(count_within(image, inside, QColor(COLOR_SURFACE_ALT), 0),
              inside.width() * inside.height());
    const QRect text_area(square.right() + 4, 0, image.width() - square.right() - 4,
                          image.height());
    EXPECT_EQ(nearest(image, text_area, QColor(COLOR_TEXT)), 0);
    expect_font(image, text_area, QColor(COLOR_BG), QColor(COLOR_TEXT), box->text(),
                {false, 10, false});

    box->setChecked(true);
    // The pointer is put over the box on purpose: the samples beside the square below must still
    // show the body colour, so hovering may not paint a band behind the text.
    set_under_pointer(box, true);
    image = grab(box);
    keep(image, "check-box-on");
    EXPECT_EQ(hex(at(image, inside.left(), inside.top())), COLOR_PRIMARY);
    EXPECT_EQ(hex(at(image, inside.right(), inside.top())), COLOR_PRIMARY);
    // The mark: dark strokes on the square.
    EXPECT_GE(count_within(image, inside, QColor(COLOR_ON_PRIMARY), 40), 8);
    EXPECT_EQ(hex(at(image, image.width() - 1, image.height() / 2)), COLOR_BG);
    EXPECT_EQ(hex(at(image, square.right() + 2, image.height() / 2)), COLOR_BG);
    EXPECT_EQ(nearest(image, text_area, QColor(COLOR_TEXT)), 0);
    set_under_pointer(box, false);
}

TEST_F(ThemeTest, StatusDotChangesOnlyItsColour) {
    QLabel* dot = app->status_dot_label;
    const QImage stopped = grab(dot);
    set_style_name(dot, "StatusDotRunning.TLabel");
    const QImage running = grab(dot);

    // Must hold before the loop below, which reads both images at the coordinates of the first
    // one.
    ASSERT_EQ(stopped.size(), running.size());
    EXPECT_EQ(nearest(stopped, stopped.rect(), QColor(COLOR_TEXT_MUTED)), 0);
    EXPECT_EQ(nearest(running, running.rect(), QColor(COLOR_SUCCESS)), 0);
    // A lower bound: no pixel may come within 30 of the old colour, so a dot that was only partly
    // repainted fails.
    EXPECT_GT(nearest(running, running.rect(), QColor(COLOR_TEXT_MUTED)), 30);
    // The same shape in the same place.
    for (int y = 0; y < stopped.height(); ++y) {
        for (int x = 0; x < stopped.width(); ++x) {
            // Compares whether each pixel is background, not its colour, so the two dots may
            // differ in colour but not in outline or position.
            ASSERT_EQ(stopped.pixelColor(x, y) == QColor(COLOR_BG),
                      running.pixelColor(x, y) == QColor(COLOR_BG))
                << "at " << x << "," << y;
        }
    }
}

TEST_F(ThemeTest, LogViewBorderPaddingAndText) {
    QPlainTextEdit* log = app->log_text;
    const QString line = "12:00:00  Active (last activity 3s ago).";
    log->setPlainText(line);
    // Takes the focus away from the log, whose border changes with it, as the end of this test
    // shows. It also keeps a text cursor out of the ink measured below.
    focus(app->username_entry);
    QImage image = grab(log);
    const int middle = image.height() / 2;
    EXPECT_EQ(hex(at(image, 0, middle)), COLOR_BORDER);
    EXPECT_EQ(hex(at(image, image.width() / 2, 0)), COLOR_BORDER);
    EXPECT_EQ(hex(at(image, image.width() / 2, image.height() - 1)), COLOR_BORDER);
    EXPECT_EQ(hex(at(image, 4, 4)), COLOR_SURFACE);
    EXPECT_EQ(hex(at(image, 4, image.height() - 5)), COLOR_SURFACE);

    // The text starts 8 pixels inside the 1-pixel border (glyphs may sit a pixel further in).
    const QRect text_area(1, 1, image.width() / 2, image.height() / 2);
    // The line has to fit into this quarter of the view, or its ink would be cut and the font
    // check would fail. The variable hides the function ink() for the rest of the test.
    const QRect ink = ink_box(image, text_area, QColor(COLOR_SURFACE));
    // One pixel of border and 8 of padding fill columns 0 to 8, so column 9 is the first that may
    // hold ink. The upper bound of 11 leaves room for the blank strip a letter has on its left.
    EXPECT_GE(ink.left(), 9);
    EXPECT_LE(ink.left(), 11);
    EXPECT_GE(ink.top(), 9);
    EXPECT_EQ(nearest(image, text_area, QColor(COLOR_TEXT_MUTED)), 0);
    expect_font(image, text_area, QColor(COLOR_SURFACE), QColor(COLOR_TEXT_MUTED), line,
                {true, 9, false});

    focus(log);
    image = grab(log);
    EXPECT_EQ(hex(at(image, 0, middle)), COLOR_BORDER_STRONG);
    EXPECT_EQ(hex(at(image, image.width() / 2, 0)), COLOR_BORDER_STRONG);
}

// The log's scroll bar: trough, slider, border and both arrows.
TEST_F(ThemeTest, ScrollBarParts) {
    // Enough lines to overflow the view. Otherwise the bar would have no range, and its slider no
    // trough beside it to sample.
    for (int i = 0; i < 200; ++i) {
        app->_append_log("line");
    }
    QScrollBar* bar = app->log_text->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->minimum()); // the slider at the top, the trough showing below it
    const QImage image = grab(bar);
    keep(image, "scroll-bar");
    const int w = image.width();
    const int h = image.height();
    // Height of the arrow part at each end, on which the sampled rows below depend. The trough is
    // sampled four rows above the lower arrow, which works while the slider is short and at the
    // top.
    const int arrow = 14;

    EXPECT_EQ(hex(at(image, 0, h / 2)), COLOR_BORDER);
    EXPECT_EQ(hex(at(image, w - 1, h / 2)), COLOR_BORDER);
    EXPECT_EQ(hex(at(image, w / 2, h - arrow - 4)), COLOR_BG);      // trough
    EXPECT_EQ(hex(at(image, w / 2, arrow + 5)), COLOR_SURFACE_ALT); // slider
    EXPECT_EQ(hex(at(image, 1, arrow + 5)), COLOR_BORDER);          // slider outline
    // Both arrow areas without the outer border: in a bar 100 pixels high they are rows 1 to 12
    // and rows 87 to 98.
    for (const QRect button :
         {QRect(1, 1, w - 2, arrow - 2), QRect(1, h - arrow + 1, w - 2, arrow - 2)}) {
        EXPECT_EQ(hex(at(image, button.left() + 1, button.top() + 1)), COLOR_SURFACE_ALT);
        EXPECT_GE(count_within(image, button, QColor(COLOR_TEXT_MUTED), 0), 6);
    }
}

// The settings are application-wide: a dialog made later gets them too.
TEST_F(ThemeTest, LaterDialogsGetTheLook) {
    // Lives on the stack although it has a parent: it is destroyed at the end of the test, before
    // the fixture deletes the window, and takes itself off the parent's list of children.
    QDialog dialog(root);
    auto* layout = new QVBoxLayout(&dialog);
    auto* question = new QLabel("Which one?");
    // Adding the label to the layout makes the dialog its parent, which then deletes it.
    layout->addWidget(question);
    dialog.show();
    ASSERT_TRUE(process_events_until([&dialog] { return dialog.isVisible(); }));
    const QImage image = grab(&dialog);
    EXPECT_EQ(hex(at(image, 2, 2)), COLOR_BG);
    const QImage label = grab(question);
    EXPECT_EQ(hex(at(label, 0, 0)), COLOR_BG);
    EXPECT_EQ(nearest(label, label.rect(), QColor(COLOR_TEXT)), 0);
    expect_font(label, label.rect(), QColor(COLOR_BG), QColor(COLOR_TEXT), question->text(),
                {false, 11, false});
}

// The picker's question keeps the plain label look inside the dialog's own surface.
TEST_F(ThemeTest, PickerQuestionOnTheBodyColourInsideTheSurface) {
    QImage dialog_image;
    QImage question_image;
    QString question_text;
    QTimer::singleShot(0, root, [&] {
        QWidget* picker = nullptr;
        process_events_until([&picker] { return (picker = open_picker()) != nullptr; });
        if (picker == nullptr) {
            return;
        }
        dialog_image = grab(picker);
        if (auto* question = picker->findChild<QLabel*>()) {
            question_image = grab(question);
            question_text = question->text();
        }
        picker->close();
    });
    const restarter_test::UnansweredDialogGuard guard("the browser picker");
    EXPECT_FALSE(run_browser_picker(root, {"Google Chrome", "Firefox"}));
    ASSERT_FALSE(dialog_image.isNull()) << "the picker never showed";
    ASSERT_FALSE(question_image.isNull());

    // Below the button the dialog shows its own colour.
    EXPECT_EQ(hex(at(dialog_image, 2, dialog_image.height() - 3)), COLOR_SURFACE);
    EXPECT_EQ(hex(at(dialog_image, dialog_image.width() - 3, dialog_image.height() - 3)),
              COLOR_SURFACE);
    // The question, its padding included, on the body colour.
    EXPECT_EQ(hex(at(question_image, 1, 1)), COLOR_BG);
    EXPECT_EQ(hex(at(question_image, question_image.width() - 2, question_image.height() - 2)),
              COLOR_BG);
    EXPECT_GE(ink_box(question_image, question_image.rect(), QColor(COLOR_BG)).top(), 16);
    EXPECT_EQ(nearest(question_image, question_image.rect(), QColor(COLOR_TEXT)), 0);
    expect_font(question_image, question_image.rect(), QColor(COLOR_BG), QColor(COLOR_TEXT),
                question_text, {false, 11, false});
}

// Every control that takes the keyboard focus shows it, in every state it can have the focus
// in, with a ring that can be seen: a closed ring around the control (or a part of it) whose
// pixels changed with the focus to a colour at least 3:1 from their colour before, and at least
// 3:1 from every colour they border (the control's fill, the surroundings), by the WCAG
// contrast ratio. The focus changes no control's size.
TEST_F(ThemeTest, FocusRingOnEveryFocusableControl) {
    root->setAttribute(Qt::WA_KeyboardFocusChange);
    app->log_text->setPlainText("12:00:00  Active (last activity 3s ago).");
    struct Case {
        const char* name;
        QWidget* widget;
        std::function<void()> prepare;
        bool under_pointer;
    };
    const auto checked = [this](bool on) {
        return [this, on] { app->autostart_check->setChecked(on); };
    };
    const auto enabled = [](QWidget* widget) { return [widget] { widget->setEnabled(true); }; };
    const auto none = [] {};
    const Case cases[] = {
        {"user name entry", app->username_entry, none, false},
        {"browser drop-down", app->browser_combo, none, false},
        {"interval entry", app->interval_entry, none, false},
        {"cooldown entry", app->cooldown_entry, none, false},
        {"check box off", app->autostart_check, checked(false), false},
        {"check box on", app->autostart_check, checked(true), false},
        {"check box on, under the pointer", app->autostart_check, checked(true), true},
        {"START", app->start_btn, none, false},
        {"START under the pointer", app->start_btn, none, true},
        {"STOP", app->stop_btn, enabled(app->stop_btn), false},
        {"STOP under the pointer", app->stop_btn, enabled(app->stop_btn), true},
        {"Set up", app->extension_btn, enabled(app->extension_btn), false},
        {"Set up under the pointer", app->extension_btn, enabled(app->extension_btn), true},
        {"log", app->log_text, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        QWidget* elsewhere = c.widget == app->username_entry
                                 ? static_cast<QWidget*>(app->cooldown_entry)
                                 : app->username_entry;
        expect_focus_ring(c.widget, elsewhere, c.under_pointer);
    }
}

// The picker's drop-down and Continue, and the boxes' buttons, on the dialogs' own surfaces.
TEST_F(ThemeTest, FocusRingInThePickerAndTheBoxes) {
    bool picker_checked = false;
    QTimer::singleShot(0, root, [&] {
        QWidget* picker = nullptr;
        process_events_until([&picker] { return (picker = open_picker()) != nullptr; });
        if (picker == nullptr) {
            return;
        }
        picker->setAttribute(Qt::WA_KeyboardFocusChange);
        auto* choice = picker->findChild<QComboBox*>();
        auto* continue_btn = picker->findChild<QPushButton*>();
        if (choice != nullptr && continue_btn != nullptr) {
            SCOPED_TRACE("picker");
            {
                SCOPED_TRACE("drop-down");
                expect_focus_ring(choice, continue_btn, false);
            }
            for (const bool under_pointer : {false, true}) {
                SCOPED_TRACE(under_pointer ? "Continue under the pointer" : "Continue");
                expect_focus_ring(continue_btn, choice, under_pointer);
            }
            picker_checked = true;
        }
        picker->close();
    });
    {
        const restarter_test::UnansweredDialogGuard guard("the browser picker");
        run_browser_picker(root, {"Google Chrome", "Firefox"});
    }
    EXPECT_TRUE(picker_checked) << "the picker never showed";

    for (const bool question : {true, false}) {
        SCOPED_TRACE(question ? "question box" : "error box");
        bool box_checked = false;
        QTimer::singleShot(0, root, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            box->setAttribute(Qt::WA_KeyboardFocusChange);
            // Until it is active, its activation may still give the focus back.
            process_events_until([box] { return box->isActiveWindow(); });
            const QList<QAbstractButton*> buttons = box->buttons();
            for (QAbstractButton* button : buttons) {
                SCOPED_TRACE(button->text().toStdString());
                // A box with one button has nowhere else for the focus; the test lends it to the
                // box's text, to see the button without it.
                QWidget* elsewhere = box->findChild<QLabel*>("qt_msgbox_label");
                if (buttons.size() > 1) {
                    elsewhere = buttons[buttons[0] == button ? 1 : 0];
                }
                ASSERT_NE(elsewhere, nullptr);
                elsewhere->setFocusPolicy(Qt::StrongFocus);
                expect_focus_ring(button, elsewhere, false);
            }
            box_checked = true;
            box->reject();
        });
        MessageBoxDialogs boxes;
        const restarter_test::UnansweredDialogGuard guard("the box");
        if (question) {
            boxes.ask_yes_no(root, "Brenvik Restarter", "Set up the extension now?");
        } else {
            boxes.show_error(root, "Brenvik Restarter",
                             "Please enter your Brenvik username first.");
        }
        EXPECT_TRUE(box_checked) << "the box never showed";
    }
}

TEST_F(ThemeTest, TabOrderAndAccessibleNames) {
    const std::vector<QWidget*> order = {
        app->username_entry, app->browser_combo,   app->interval_entry,
        app->cooldown_entry, app->autostart_check, app->start_btn,
        app->stop_btn,       app->extension_btn,   app->log_text};
    // Tab passes over disabled widgets, so a control left disabled would make the order look
    // wrong.
    for (QWidget* widget : order) {
        widget->setEnabled(true);
    }
    focus(app->username_entry);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Goes to the widget that has the focus now, as a real key would; one that does not use
        // Tab itself passes the focus on. After a wrong step the next Tab starts from the wrong
        // widget, so the first failure reported is the one to look at.
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
    }

    const auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    // The form's controls are labelled by their captions.
    const auto label_of = [](QWidget* widget) {
        // Returns the name of the first label related to the widget, or an empty string when it
        // has none, so a caption that is no longer tied to its field fails the comparisons below.
        for (const auto& [other, relation] :
             QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label)) {
            return other->text(QAccessible::Name);
        }
        return QString();
    };
    EXPECT_EQ(label_of(app->username_entry), "Brenvik username");
    EXPECT_EQ(label_of(app->browser_combo), "Open surf link in");
    EXPECT_EQ(label_of(app->interval_entry), "Check interval (seconds)");
    EXPECT_EQ(label_of(app->cooldown_entry), "Cooldown between restarts (seconds)");
    EXPECT_FALSE(name(app->status_dot_label).isEmpty());
    // Without a name of its own a label is announced by its text, here just the dot character,
    // which tells a screen reader's user nothing about the state.
    EXPECT_NE(name(app->status_dot_label), app->status_dot_label->text());
    EXPECT_FALSE(name(app->log_text).isEmpty());
}
