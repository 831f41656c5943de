// The window on a high-density screen. The offscreen platform reports a screen of more than 96
// dpi, from which Qt derives the device pixel ratio, as it does on a desktop set to 150 % or
// 200 %; tests/gui/CMakeLists.txt runs these tests at 144 and 192 dpi, that is at 1.5 and 2.
// No label, button or check box cuts its text, in any state the window shows, at its first
// size and at its smallest; and the header icon is drawn at the screen's own resolution.
#include "restarter_app.hpp"

#include "eliding_label.hpp"
#include "fake_host.hpp"
#include "main_window.hpp"
#include "process_events_until.hpp"
#include "scripted_dialogs.hpp"
#include "temp_dir.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace restarter_gui;
using restarter_test::FakeHost;
using restarter_test::ScriptedDialogs;
using restarter_test::TempDir;
using restarter_test::write_file;

namespace {

const QString EXPECTED_RATIO_OPTION = "--expected-device-pixel-ratio=";

// The area each kind of widget draws its text in, in the widget's own coordinates.
QRect text_area(QWidget* widget) {
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    auto* label = qobject_cast<QLabel*>(widget);
    return label->contentsRect().marginsRemoved(
        QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
}

std::string size_text(QSizeF size) {
    return QString("%1x%2").arg(size.width()).arg(size.height()).toStdString();
}

QString text_of(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    return qobject_cast<QLabel*>(widget)->text();
}

// Why the widget's text does not fit where it is drawn; empty when it fits. A text is measured
// in the widget's own font, at its fractional width; a wrapped one as laid out in its area; a
// shortened one as shown, which must keep the text's start and end around the ellipsis.
std::string cut_text(QWidget* widget, QWidget* window) {
    QString text = text_of(widget);
    std::string fault;
    if (const auto* eliding = dynamic_cast<const ElidingLabel*>(widget)) {
        const QString shown = eliding->shown_text();
        if (shown != text && (!shown.contains(QChar(0x2026)) || !shown.startsWith(text.left(4)) ||
                              !shown.endsWith(text.right(4)))) {
            fault = "shortened to '" + shown.toStdString() + "' ";
        }
        text = shown;
    }
    const QRect area = text_area(widget);
    const QFontMetricsF metrics(widget->font());
    auto* label = qobject_cast<QLabel*>(widget);
    QSizeF needed;
    if (label != nullptr && label->wordWrap()) {
        needed =
            metrics.boundingRect(QRectF(area), int(label->alignment()) | Qt::TextWordWrap, text)
                .size();
    } else {
        needed = QSizeF(metrics.horizontalAdvance(text), metrics.height());
    }
    if (needed.width() > area.width() || needed.height() > area.height()) {
        fault += "needs " + size_text(needed) + ", has " + size_text(area.size());
    }
    // And all of that area inside the window, which would cut it otherwise.
    const QRect in_window(widget->mapTo(window, area.topLeft()), area.size());
    if (!window->rect().contains(in_window)) {
        fault += " outside the window";
    }
    return fault;
}

// The window on a throw-away home, in a development run (the icon and the extension come from
// the source tree); the update check goes to a closed port.
class HighDensityTest : public ::testing::Test {
protected:
    TempDir home;
    FakeHost host{"Linux"};
    ScriptedDialogs dialogs;
    QPointer<MainWindow> root;
    RestarterApp* app = nullptr;

    void SetUp() override {
        const QStringList expected = QCoreApplication::arguments()
                                         .filter(EXPECTED_RATIO_OPTION)
                                         .replaceInStrings(EXPECTED_RATIO_OPTION, "");
        ASSERT_EQ(expected.size(), 1) << "run through ctest, which sets the screen and gives "
                                      << EXPECTED_RATIO_OPTION.toStdString() << "RATIO";
        ASSERT_EQ(QApplication::primaryScreen()->devicePixelRatio(), expected.front().toDouble())
            << "the screen does not have the ratio this run is for";
        host.home = home.path();
        host.executable = home / "build" / "gui" / "BrenvikRestarter";
        write_file(home / ".brenvik-restarter" / "config.json",
                   R"({"username": "ann", "base_url": "http://127.0.0.1:9", )"
                   R"("extension_prompted": true})");
        root = new MainWindow;
        app = new RestarterApp(root, {.host = &host, .dialogs = &dialogs});
        root->set_close_handler([this] { app->on_close(); });
        root->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        if (app != nullptr) {
            app->stop_event->set();
            ++*app->watchdog_generation;
        }
        delete root.data();
    }

    // Every label, button and check box the window shows, with why its text is cut.
    std::vector<std::string> cut_texts() {
        root->layout()->activate();
        QCoreApplication::processEvents();
        std::vector<std::string> faults;
        // Content that needs more than the smallest window is squeezed below its minimum there.
        const QSize needed = root->centralWidget()->minimumSizeHint();
        if (needed.width() > root->minimumWidth()) {
            faults.push_back("the content needs " + size_text(needed));
        }
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            const bool has_text = qobject_cast<QLabel*>(widget) != nullptr ||
                                  qobject_cast<QAbstractButton*>(widget) != nullptr;
            if (!has_text || !widget->isVisible() || text_of(widget).isEmpty()) {
                continue;
            }
            if (const std::string fault = cut_text(widget, root); !fault.empty()) {
                faults.push_back(text_of(widget).toStdString() + ": " + fault);
            }
        }
        return faults;
    }
};

} // namespace

TEST_F(HighDensityTest, NoTextIsCutInAnyStateAtTheFirstOrTheSmallestSize) {
    struct State {
        const char* name;
        std::function<void()> enter;
    };
    const State states[] = {
        {"stopped, extension pending", [] {}},
        {"running",
         [this] {
             app->start_watchdog();
             ASSERT_TRUE(app->stop_btn->isEnabled());
         }},
        // The status line's surf link holds the user name: shortened in the middle when long.
        {"running for a long user name",
         [this] {
             app->stop_watchdog();
             app->username_entry->setText("anna-katharina.vandersteen-oberhollenzer");
             app->start_watchdog();
             ASSERT_TRUE(app->status_label->text().contains("oberhollenzer"));
         }},
        {"extension ready",
         [this] {
             fs::create_directories(home / ".brenvik-restarter" / "extension");
             app->_refresh_extension_status();
             ASSERT_TRUE(app->extension_status_label->text().startsWith("Extracted and ready."));
         }},
        {"stopped again", [this] { app->stop_watchdog(); }},
    };
    for (const State& state : states) {
        state.enter();
        for (const QSize size : {QSize(620, 640), root->minimumSize()}) {
            SCOPED_TRACE(std::string(state.name) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            root->resize(size);
            EXPECT_EQ(cut_texts(), std::vector<std::string>{});
        }
    }
}

// A quarter of the icon's size, as the header shows it, in as many device pixels as the screen
// has there: each one of them one of the icon's own pixels, drawn one to one, so that Qt scales
// nothing up (which blurs or blocks it).
TEST_F(HighDensityTest, TheHeaderIconIsDrawnAtTheScreensResolution) {
    ASSERT_NE(app->header_icon_label, nullptr);
    const qreal ratio = root->devicePixelRatioF();
    const QPixmap pixmap = app->header_icon_label->pixmap();
    QImage icon;
    ASSERT_TRUE(icon.load(QString::fromStdString(app->_icon_path().value().string())));
    const QSize logical((icon.width() + 3) / 4, (icon.height() + 3) / 4);
    EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
    EXPECT_EQ(size_text(pixmap.size()),
              size_text(QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio))));
    EXPECT_EQ(size_text(pixmap.deviceIndependentSize()), size_text(logical));

    // What the label shows, at the screen's ratio, against the icon's pixels on the header.
    QCoreApplication::processEvents();
    const QImage shown =
        app->header_icon_label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QSize device = pixmap.size();
    const QImage source = icon.convertToFormat(QImage::Format_ARGB32);
    QImage expected(device, QImage::Format_ARGB32);
    for (int y = 0; y < device.height(); ++y) {
        for (int x = 0; x < device.width(); ++x) {
            expected.setPixel(x, y,
                              source.pixel(x * source.width() / device.width(),
                                           y * source.height() / device.height()));
        }
    }
    QImage over_header(device, QImage::Format_RGB32);
    over_header.fill(QColor(COLOR_SURFACE));
    QPainter(&over_header).drawImage(0, 0, expected);
    const QRect drawn = QStyle::alignedRect(Qt::LeftToRight, app->header_icon_label->alignment(),
                                            logical, app->header_icon_label->contentsRect());
    const QPoint offset(qRound(drawn.x() * ratio), qRound(drawn.y() * ratio));
    int differing = 0;
    for (int y = 0; y < device.height(); ++y) {
        for (int x = 0; x < device.width(); ++x) {
            differing += shown.pixel(offset.x() + x, offset.y() + y) != over_header.pixel(x, y);
        }
    }
    EXPECT_EQ(differing, 0) << "of " << device.width() * device.height() << " icon pixels at "
                            << offset.x() << "," << offset.y();
}
