// Dialogs that answer from a script and remember what they were asked.
#pragma once

#include "dialogs.hpp"

#include <QString>

#include <deque>
#include <string>
#include <vector>

namespace restarter_test {

struct ShownDialog {
    std::string kind; // "error", "info" or "question"
    std::string title;
    std::string text;
};

class ScriptedDialogs : public restarter_gui::Dialogs {
public:
    std::vector<ShownDialog> shown;
    std::deque<bool> answers; // for questions, in order; "no" when the script runs out

    void show_error(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"error", title.toStdString(), text.toStdString()});
    }
    void show_info(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"info", title.toStdString(), text.toStdString()});
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"question", title.toStdString(), text.toStdString()});
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace restarter_test
