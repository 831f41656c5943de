#include "restarter_app.hpp"

#include "accessibility.hpp"
#include "browsers.hpp"
#include "eliding_label.hpp"
#include "freed_memory.hpp"
#include "json_text.hpp"
#include "log_view.hpp"
#include "primary_button.hpp"
#include "run_mode.hpp"
#include "service.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iostream>
#include <vector>

namespace restarter_gui {

namespace {

constexpr const char* ICON_FILENAME = "icon.png";
constexpr int LOG_PUMP_MS = 200;
constexpr int FIRST_RUN_PROMPT_DELAY_MS = 400;
constexpr int UPDATE_CHECK_DELAY_MS = 900;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A held setting as an entry or the drop-down shows it; a null value shows nothing.
QString setting_text(const Settings& config, const char* key) {
    const auto& value = restarter_core::json_member(config, key);
    return value.is_null() ? QString() : q(restarter_core::json_message_text(value));
}

QString title() {
    return QString::fromUtf8(restarter_core::APP_DISPLAY_NAME);
}

// Places `widget` in a grid cell with padding around it (left, top, right, bottom): `sticky_ew`
// stretches it across the cell, otherwise it keeps its size on the cell's west side.
void add_cell(QGridLayout* grid, QWidget* widget, int row, int column, int column_span,
              bool sticky_ew, QMargins padding) {
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(padding);
    cell->setSpacing(0);
    cell->addWidget(widget, sticky_ew ? 1 : 0, Qt::AlignVCenter);
    if (!sticky_ew) {
        cell->addStretch(1);
    }
    grid->addLayout(cell, row, column, 1, column_span);
}

QGridLayout* new_form_grid(QWidget* form) {
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);
    return grid;
}

// The header icon as shown: reduced by taking every fourth pixel in each direction, a quarter
// of its width and height. On a screen with more pixels than that, at 1.5 or at 2 say, it is
// sampled as finely as the screen's pixels fall on it (every 2.67th pixel, every second), so
// that Qt draws it one to one instead of scaling a quarter-size copy up.
QPixmap header_pixmap(const QImage& icon) {
    const qreal ratio = std::max(qApp->devicePixelRatio(), qreal(1));
    const qreal step = 4 / ratio;
    const QSize size(qRound((icon.width() + 3) / 4 * ratio),
                     qRound((icon.height() + 3) / 4 * ratio));
    const QImage source = icon.convertToFormat(QImage::Format_ARGB32);
    QImage reduced(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            reduced.setPixel(x, y,
                             source.pixel(std::min(int(x * step), source.width() - 1),
                                          std::min(int(y * step), source.height() - 1)));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(reduced);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The icon file decoded, or a null image when there is none or it does not decode.
QImage decoded_icon(const std::optional<std::filesystem::path>& path) {
    QImage image;
    if (path && !image.load(QString::fromStdString(path->string()), "PNG")) {
        return {};
    }
    return image;
}

} // namespace

RestarterApp::RestarterApp(QMainWindow* root_window, Environment environment)
    : QObject(root_window), root(root_window), env_(std::move(environment)) {
    root->setWindowTitle(title());
    root->resize(620, 640);
    root->setMinimumSize(560, 560);

    sans_font = _pick_font(SANS_FONT_PREFERENCES, default_sans_family());
    mono_font = _pick_font(MONO_FONT_PREFERENCES, default_mono_family());

    config = load_config(*env_.host);

    log_queue = std::make_shared<LogQueue>();
    watchdog_thread.reset();
    stop_event = std::make_shared<StopEvent>();
    watchdog_generation = std::make_shared<std::atomic<std::uint64_t>>(0);

    _configure_style(root, sans_font, mono_font);
    const QImage icon = decoded_icon(_icon_path());
    _set_window_icon(icon);
    _build_ui(icon);
    _sync_autostart_checkbox();
    _refresh_extension_status();
    _poll_log_queue();
    QTimer::singleShot(FIRST_RUN_PROMPT_DELAY_MS, this,
                       [this] { _maybe_show_first_run_extension_prompt(); });
    QTimer::singleShot(UPDATE_CHECK_DELAY_MS, this, [this] { _check_for_updates_async(); });
}

std::optional<std::filesystem::path> RestarterApp::_icon_path() const {
    const auto mode = restarter_core::current_run_mode(*env_.host);
    std::vector<std::filesystem::path> candidates;
    if (mode.packaged) {
        candidates.push_back(mode.resource_dir / ICON_FILENAME);
    }
    candidates.push_back(std::filesystem::path(RESTARTER_SOURCE_RESOURCES) / ICON_FILENAME);
    for (const auto& candidate : candidates) {
        if (env_.host->is_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void RestarterApp::_set_window_icon(const QImage& icon) {
    if (icon.isNull()) {
        return;
    }
    const QIcon window_icon(QPixmap::fromImage(icon));
    root->setWindowIcon(window_icon);
    QApplication::setWindowIcon(window_icon); // every later window too
}

QLabel* RestarterApp::_section_label(QVBoxLayout* parent, const QString& text) {
    auto* label = new QLabel("// " + text);
    set_style_name(label, "Section.TLabel");
    parent->addSpacing(14);
    parent->addWidget(label, 0, Qt::AlignLeft);
    parent->addSpacing(4);
    return label;
}

void RestarterApp::_build_ui(const QImage& icon) {
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    root->setCentralWidget(central);

    // Header band.
    auto* header = new QFrame;
    set_style_name(header, "Header.TFrame");
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(14, 12, 14, 12);
    header_row->setSpacing(0);
    if (!icon.isNull()) {
        header_icon_label = new QLabel;
        header_icon_label->setPixmap(header_pixmap(icon));
        // Its own rule: the class rule of every label would give it the body colour.
        header_icon_label->setStyleSheet(QString("QLabel { background: %1; }").arg(COLOR_SURFACE));
        header_row->addWidget(header_icon_label);
        header_row->addSpacing(10);
    }
    auto* header_title = new QLabel("BRENVIK RESTARTER");
    set_style_name(header_title, "Header.TLabel");
    header_row->addWidget(header_title);
    header_row->addStretch(1);
    outer->addWidget(header);

    // Body.
    auto* body_frame = new QFrame;
    auto* body = new QVBoxLayout(body_frame);
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(0);
    outer->addWidget(body_frame, 1);

    _section_label(body, "ACCOUNT");
    auto* account = new QFrame;
    auto* account_grid = new_form_grid(account);
    auto* username_caption = new QLabel("Brenvik username");
    add_cell(account_grid, username_caption, 0, 0, 1, false, {0, 4, 0, 4});
    username_entry = new QLineEdit(setting_text(config, CONFIG_KEY_USERNAME));
    username_caption->setBuddy(username_entry); // names the entry for assistive tools
    add_cell(account_grid, username_entry, 0, 1, 1, true, {10, 4, 0, 4});
    auto* browser_caption = new QLabel("Open surf link in");
    add_cell(account_grid, browser_caption, 1, 0, 1, false, {0, 4, 0, 4});
    browser_combo = new QComboBox;
    browser_caption->setBuddy(browser_combo);
    const QString saved_browser = setting_text(config, CONFIG_KEY_BROWSER);
    for (const std::string& label : restarter_core::detect_installed_browsers(*env_.host)) {
        browser_combo->addItem(q(label));
    }
    if (browser_combo->findText(saved_browser, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        browser_combo->addItem(saved_browser); // a saved choice that is no longer installed
    }
    browser_combo->setCurrentIndex(
        browser_combo->findText(saved_browser, Qt::MatchExactly | Qt::MatchCaseSensitive));
    connect(browser_combo, &QComboBox::activated, this, [this] { _refresh_extension_status(); });
    choose_on_accessible_selection(browser_combo);
    add_cell(account_grid, browser_combo, 1, 1, 1, true, {10, 4, 0, 4});
    body->addWidget(account);

    _section_label(body, "WATCHDOG");
    auto* watchdog = new QFrame;
    auto* watchdog_grid = new_form_grid(watchdog);
    const auto number_entry = [this](const char* key) {
        auto* entry = new QLineEdit(setting_text(config, key));
        entry->ensurePolished(); // the theme's font, which the width is measured in
        const QFontMetrics metrics(entry->font());
        entry->setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * 10 + 16);
        return entry;
    };
    auto* interval_caption = new QLabel("Check interval (seconds)");
    add_cell(watchdog_grid, interval_caption, 0, 0, 1, false, {0, 4, 0, 4});
    interval_entry = number_entry(CONFIG_KEY_INTERVAL);
    interval_caption->setBuddy(interval_entry);
    add_cell(watchdog_grid, interval_entry, 0, 1, 1, false, {10, 4, 0, 4});
    auto* cooldown_caption = new QLabel("Cooldown between restarts (seconds)");
    add_cell(watchdog_grid, cooldown_caption, 1, 0, 1, false, {0, 4, 0, 4});
    cooldown_entry = number_entry(CONFIG_KEY_COOLDOWN);
    cooldown_caption->setBuddy(cooldown_entry);
    add_cell(watchdog_grid, cooldown_entry, 1, 1, 1, false, {10, 4, 0, 4});
    autostart_check = new QCheckBox("Start automatically when I log in");
    autostart_check->setChecked(
        restarter_core::json_truth(restarter_core::json_member(config, CONFIG_KEY_AUTOSTART)));
    connect(autostart_check, &QCheckBox::clicked, this, [this] { _on_autostart_toggle(); });
    add_cell(watchdog_grid, autostart_check, 2, 0, 2, false, {0, 10, 0, 0});
    body->addWidget(watchdog);

    // Controls row.
    auto* controls = new QFrame;
    auto* controls_row = new QHBoxLayout(controls);
    controls_row->setContentsMargins(0, 14, 0, 0);
    controls_row->setSpacing(0);
    start_btn = new PrimaryButton("START");
    connect(start_btn, &QPushButton::clicked, this, [this] { start_watchdog(); });
    controls_row->addWidget(start_btn);
    controls_row->addSpacing(8);
    stop_btn = new QPushButton("STOP");
    set_style_name(stop_btn, "Secondary.TButton");
    stop_btn->setEnabled(false);
    connect(stop_btn, &QPushButton::clicked, this, [this] { stop_watchdog(); });
    controls_row->addWidget(stop_btn);
    controls_row->addStretch(1);
    status_dot_label = new QLabel(QString::fromUtf8("\u25CF"));
    status_dot_label->setAccessibleName("Watchdog status");
    set_style_name(status_dot_label, "StatusDotStopped.TLabel");
    controls_row->addWidget(status_dot_label);
    controls_row->addSpacing(6);
    // It shows the surf link, made from the settings: plain text, shortened when long.
    status_label = new ElidingLabel("Stopped.");
    status_label->setTextFormat(Qt::PlainText);
    set_style_name(status_label, "Status.TLabel");
    controls_row->addWidget(status_label);
    body->addWidget(controls);

    _section_label(body, "BROWSER EXTENSION");
    auto* extension = new QFrame;
    auto* extension_row = new QHBoxLayout(extension);
    extension_row->setContentsMargins(0, 0, 0, 0);
    extension_row->setSpacing(0);
    extension_status_label = new QLabel("Checking...");
    set_style_name(extension_status_label, "Muted.TLabel");
    extension_status_label->setWordWrap(true);
    extension_status_label->setMaximumWidth(440);
    extension_status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    extension_row->addWidget(extension_status_label, 1);
    extension_row->addStretch(0);
    extension_btn = new QPushButton("Set up");
    set_style_name(extension_btn, "Secondary.TButton");
    connect(extension_btn, &QPushButton::clicked, this, [this] { _setup_extension(); });
    extension_row->addWidget(extension_btn);
    body->addWidget(extension);

    _section_label(body, "LOG");
    auto* log_area = new QFrame;
    auto* log_row = new QHBoxLayout(log_area);
    log_row->setContentsMargins(0, 0, 0, 4);
    log_row->setSpacing(0);
    log_text = new LogView(8);
    log_text->setAccessibleName("Log");
    log_text->setReadOnly(true);
    log_text->setMaximumBlockCount(LOG_MAX_LINES); // one block per line
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text->document()->setDocumentMargin(0); // the view's own padding is the margin
    log_text->setTabChangesFocus(true);
    set_style_name(log_text->verticalScrollBar(), "Vertical.TScrollbar");
    QFont log_font(mono_font);
    log_font.setPointSize(9);
    log_text->setFont(log_font);
    log_text->setStyleSheet(
        QString("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; }"
                "QPlainTextEdit:focus { border-color: %4; }")
            .arg(COLOR_SURFACE, COLOR_TEXT_MUTED, COLOR_BORDER, COLOR_BORDER_STRONG));
    log_row->addWidget(log_text, 1);
    body->addWidget(log_area, 1);

    // Enter presses the focused button, as Space does. Outside a dialog Qt leaves Enter to a
    // push button only when it is auto-default.
    for (QPushButton* button : {start_btn, stop_btn, extension_btn}) {
        button->setAutoDefault(true);
    }

    // Keyboard order: the form top to bottom, then the buttons, then the log.
    QWidget* const tab_order[] = {username_entry, browser_combo,   interval_entry,
                                  cooldown_entry, autostart_check, start_btn,
                                  stop_btn,       extension_btn,   log_text};
    for (std::size_t i = 1; i < std::size(tab_order); ++i) {
        QWidget::setTabOrder(tab_order[i - 1], tab_order[i]);
    }
    username_entry->setFocus();
}

Settings RestarterApp::_current_settings() const {
    FormValues form;
    form.username = username_entry->text().toStdString();
    form.browser = browser_combo->currentText().toStdString();
    form.interval = interval_entry->text().toStdString();
    form.cooldown = cooldown_entry->text().toStdString();
    form.autostart = autostart_check->isChecked();
    return read_back_settings(form, config);
}

void RestarterApp::_set_running_look(bool running, const QString& status_text) {
    // The button that becomes available takes the keyboard focus from the one that goes, so a
    // keyboard user can press STOP right after START and the other way round.
    QPushButton* now_on = running ? stop_btn : start_btn;
    QPushButton* now_off = running ? start_btn : stop_btn;
    const bool had_focus = now_off->hasFocus();
    now_on->setEnabled(true);
    if (had_focus) {
        now_on->setFocus(Qt::TabFocusReason);
    }
    now_off->setEnabled(false);
    set_style_name(status_dot_label,
                   running ? "StatusDotRunning.TLabel" : "StatusDotStopped.TLabel");
    status_label->setText(status_text);
}

void RestarterApp::start_watchdog() {
    Settings settings = _current_settings();
    if (settings[CONFIG_KEY_USERNAME].get<std::string>().empty()) {
        env_.dialogs->show_error(root, title(), "Please enter your Brenvik username first.");
        return;
    }
    config = settings;
    try {
        save_config(config, *env_.host);
    } catch (const std::exception& failure) {
        // Without a saved record the run would not survive a restart; say so and stay stopped.
        std::cerr << failure.what() << '\n';
        env_.dialogs->show_error(root, title(),
                                 QString("Could not save settings:\n") + q(failure.what()));
        return;
    }
    stop_event->clear();
    const std::uint64_t generation = ++*watchdog_generation;
    watchdog_thread = start_watchdog_thread(
        settings, generation,
        WatchdogContext{watchdog_generation, stop_event, log_queue, env_.clock, env_.host});

    const std::string base_url = restarter_core::json_message_text(settings[CONFIG_KEY_BASE_URL]);
    const std::string username = settings[CONFIG_KEY_USERNAME].get<std::string>();
    _set_running_look(true, q("Watching " + restarter_core::surf_url(base_url, username) + " ..."));
    _append_log(q("Started \u2014 checking every " + settings[CONFIG_KEY_INTERVAL].dump() +
                  "s, restarting via " + settings[CONFIG_KEY_BROWSER].get<std::string>() + "."));
}

void RestarterApp::stop_watchdog() {
    // The run's generation moves on before the event wakes it: a run woken between the two
    // would still see its own generation, check the service once more and log after
    // "Stopped.", and its next wait would end at once on the event still set.
    ++*watchdog_generation;
    stop_event->set();
    _set_running_look(false, "Stopped.");
    _append_log("Stopped.");
}

void RestarterApp::on_close() {
    // Also end the run, before the event wakes it (as in stop_watchdog): with the event left
    // set, a run that outlives the window would poll without pause until the process is gone.
    ++*watchdog_generation;
    stop_event->set();
    root->deleteLater();
}

void RestarterApp::_append_log(const QString& message) {
    const QString line = QTime::currentTime().toString("HH:mm:ss") + "  " + message;
    log_text->appendPlainText(line);
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void RestarterApp::_poll_log_queue() {
    const std::vector<std::string> messages = log_queue->take_all();
    for (const std::string& message : messages) {
        _append_log(q(message));
    }
    // Only a flood brings this many lines at once (a check logs one line per interval). The old
    // lines it pushed out of the view, and the layouts of the lines it showed, are freed in
    // many small blocks, some only as the view catches up after the drain, and the allocator
    // would keep them for the process for good. So once a flood has passed (the first quiet
    // drain after it), they go back to the system: a window that runs for months keeps its
    // usual size after one.
    if (messages.size() >= LOG_BURST_LINES) {
        log_flood_passing_ = true;
    } else if (log_flood_passing_) {
        log_flood_passing_ = false;
        return_freed_memory();
    }
    QTimer::singleShot(LOG_PUMP_MS, this, [this] { _poll_log_queue(); });
}

} // namespace restarter_gui
