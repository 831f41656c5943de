// Dialogs that answer from a script and remember what they were asked.
#pragma once

#include "dialogs.hpp"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace restarter_test {

struct ShownDialog {
    std::string kind; // "error", "info", "question" or "picker"
    std::string title;
    std::string text;
};

class ScriptedDialogs : public restarter_gui::Dialogs {
public:
    std::vector<ShownDialog> shown;
    std::deque<bool> answers; // for questions, in order; "no" when the script runs out
    // For the browser picker, in order; closed without a choice when the script runs out.
    std::deque<std::optional<QString>> picks;
    // The candidates each picker was shown, in order.
    std::vector<QStringList> picker_candidates;
    // Runs while a dialog is "open", before it answers: lets a test look at the world then.
    std::function<void(const ShownDialog&)> while_open;

    void show_error(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"error", title.toStdString(), text.toStdString()});
        notify_open();
    }
    void show_info(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"info", title.toStdString(), text.toStdString()});
        notify_open();
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"question", title.toStdString(), text.toStdString()});
        notify_open();
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> pick_browser(QWidget*, const QStringList& candidates) override {
        shown.push_back({"picker", "", candidates.join('\n').toStdString()});
        picker_candidates.push_back(candidates);
        notify_open();
        if (picks.empty()) {
            return std::nullopt;
        }
        auto pick = picks.front();
        picks.pop_front();
        return pick;
    }

private:
    void notify_open() {
        if (while_open) {
            const ShownDialog open = shown.back(); // a copy: the callback may show more
            while_open(open);
        }
    }
};

} // namespace restarter_test
