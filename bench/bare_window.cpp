// A plain Qt window with the widgets of the program's main window, in the same layout: the
// yardstick for the program's start-up time and idle memory. It has no theme (Qt's default
// style), no settings, no network and no timers of its own. Built by bench/CMakeLists.txt and
// run by bench/startup_memory.sh, bench/startup_instructions.sh and bench/idle_cpu.sh.
//
// Built with BARE_WINDOW_THEME_FONTS it is the same window in the fonts of the program's theme
// (each widget the family, size and weight that the program's style sheet gives it, the
// families picked as the program picks them), still without style sheet, palette or anything
// else of the program: it shows what those fonts cost on their own.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#ifdef BARE_WINDOW_THEME_FONTS
#include "theme.hpp"
#endif

namespace {

enum class Family { Sans, Mono };

// Gives `widget` the theme's font of that family, size in points and weight; in the plain build
// the widget keeps Qt's default font.
template <typename Widget>
Widget* in_font([[maybe_unused]] Family family, [[maybe_unused]] int points,
                [[maybe_unused]] bool bold, Widget* widget) {
#ifdef BARE_WINDOW_THEME_FONTS
    static const QString sans = restarter_gui::_pick_font(restarter_gui::SANS_FONT_PREFERENCES,
                                                          restarter_gui::default_sans_family());
    static const QString mono = restarter_gui::_pick_font(restarter_gui::MONO_FONT_PREFERENCES,
                                                          restarter_gui::default_mono_family());
    QFont font(family == Family::Sans ? sans : mono);
    font.setPointSize(points);
    font.setBold(bold);
    widget->setFont(font);
#endif
    return widget;
}

QLabel* add_section(QVBoxLayout* body, const QString& text) {
    auto* label = in_font(Family::Mono, 10, true, new QLabel("// " + text));
    body->addSpacing(14);
    body->addWidget(label, 0, Qt::AlignLeft);
    body->addSpacing(4);
    return label;
}

// Constructing the grid on the frame installs it as the frame's layout, so the returned pointer
// stays valid for as long as the frame lives.
QGridLayout* add_form(QVBoxLayout* body) {
    auto* form = new QFrame;
    auto* grid = new QGridLayout(form);
    // Column 1 takes the spare width, while captions in column 0 keep their natural width.
    grid->setColumnStretch(1, 1);
    body->addWidget(form);
    return grid;
}

void add_row(QGridLayout* grid, int row, const QString& caption, QWidget* field) {
    auto* label = in_font(Family::Sans, 11, false, new QLabel(caption));
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
}

QWidget* build_content() {
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* header = new QFrame;
    auto* header_row = new QHBoxLayout(header);
    QImage icon;
    if (icon.load(RESTARTER_SOURCE_RESOURCES "/icon.png", "PNG")) {
        auto* icon_label = new QLabel;
        icon_label->setPixmap(QPixmap::fromImage(icon.scaled(icon.size() / 4)));
        header_row->addWidget(icon_label);
    }
    header_row->addWidget(in_font(Family::Mono, 14, true, new QLabel("BARE WINDOW")));
    header_row->addStretch(1);
    outer->addWidget(header);

    auto* body_frame = new QFrame;
    auto* body = new QVBoxLayout(body_frame);
    outer->addWidget(body_frame, 1);

    add_section(body, "ACCOUNT");
    QGridLayout* account = add_form(body);
    add_row(account, 0, "Username", in_font(Family::Sans, 10, false, new QLineEdit("bench")));
    auto* browser = in_font(Family::Sans, 10, false, new QComboBox);
    browser->addItems({"Firefox", "Chromium"});
    add_row(account, 1, "Browser", browser);

    add_section(body, "WATCHDOG");
    QGridLayout* watchdog = add_form(body);
    add_row(watchdog, 0, "Check interval (seconds)",
            in_font(Family::Sans, 10, false, new QLineEdit("30")));
    add_row(watchdog, 1, "Cooldown between restarts (seconds)",
            in_font(Family::Sans, 10, false, new QLineEdit("90")));
    watchdog->addWidget(
        in_font(Family::Sans, 10, false, new QCheckBox("Start automatically when I log in")), 2, 0,
        1, 2);

    auto* controls = new QFrame;
    auto* controls_row = new QHBoxLayout(controls);
    controls_row->addWidget(in_font(Family::Sans, 10, true, new QPushButton("START")));
    auto* stop = in_font(Family::Sans, 10, true, new QPushButton("STOP"));
    stop->setEnabled(false);
    controls_row->addWidget(stop);
    controls_row->addStretch(1);
    controls_row->addWidget(
        in_font(Family::Sans, 12, true, new QLabel(QString::fromUtf8("\u25CF"))));
    controls_row->addWidget(in_font(Family::Mono, 9, false, new QLabel("Stopped.")));
    body->addWidget(controls);

    add_section(body, "BROWSER EXTENSION");
    auto* extension = new QFrame;
    auto* extension_row = new QHBoxLayout(extension);
    auto* extension_status = in_font(Family::Sans, 9, false, new QLabel("Checking..."));
    extension_status->setWordWrap(true);
    extension_row->addWidget(extension_status, 1);
    extension_row->addWidget(in_font(Family::Sans, 10, true, new QPushButton("Set up")));
    body->addWidget(extension);

    add_section(body, "LOG");
    auto* log = new QPlainTextEdit;
    log->setReadOnly(true);
    log->setMaximumBlockCount(5000);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
#ifdef BARE_WINDOW_THEME_FONTS
    in_font(Family::Mono, 9, false, log);
#else
    QFont mono("monospace");
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    log->setFont(mono);
#endif
    body->addWidget(log, 1);
    return central;
}

} // namespace

int main(int argc, char** argv) {
    // Must exist before any widget is created, and being declared first it also outlives the
    // window.
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Bare window");
    window.resize(620, 640);
    // The window takes ownership of the tree and deletes it when it goes out of scope.
    window.setCentralWidget(build_content());
    window.show();
    return QApplication::exec();
}
