#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kit {
class SymbolIcon;
class WrappedLabel;
} // namespace kit

// One need of the dictation tool and how it stands: a state symbol, the need, its state and, while it is not
// met, the fix to copy and a note that goes with it.
class ReadinessRow : public QWidget {
    Q_OBJECT
public:
    explicit ReadinessRow(const QString &need, QWidget *parent = nullptr);

    void showChecking();
    void showMet(const QString &state);
    // fix and note are left out when empty.
    void showUnmet(const QString &state, const QString &fix = QString(), const QString &note = QString());

    // Where a row puts what else belongs to its need, under the rest.
    QVBoxLayout *extras() const { return m_extras; }

    // The need and its state in one sentence, as a screen reader says it; empty while the answer is awaited.
    QString summary() const;

private:
    void showState(bool known, bool met, const QString &state, const QString &fix, const QString &note);

    kit::SymbolIcon *m_symbol;
    QLabel *m_need;
    kit::WrappedLabel *m_state;
    QLabel *m_fix;
    kit::WrappedLabel *m_note;
    QVBoxLayout *m_extras;
    bool m_known = false;
    bool m_met = false;
};
