#include "ui/setup/ReadinessRow.h"

#include "ui/kit/ReflowLayout.h"
#include "ui/kit/Style.h"
#include "ui/kit/SymbolLabel.h"
#include "ui/kit/WrappedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Selectable text lays itself out through a whole text document; layouts ask for the same widths again and
// again, so each answer is kept until the text or the font changes.
class CommandLabel : public QLabel {
public:
    using QLabel::QLabel;

    void setCommand(const QString &command)
    {
        m_heights.clear();
        setText(command);
    }
    int heightForWidth(int width) const override
    {
        const auto known = m_heights.constFind(width);
        if (known != m_heights.cend())
            return *known;
        const int height = QLabel::heightForWidth(width);
        m_heights.insert(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_heights.clear();
        QLabel::changeEvent(event);
    }

    // A label draws no focus of its own but a caret; the ring is the one every control has, once the keyboard
    // moves the focus. It lies in the margin around the text, which is kept for it.
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        const QWidget *behind = parentWidget() ? parentWidget() : this;
        const QColor ring = kit::focusRingColor(palette(), behind->palette().color(behind->backgroundRole()));
        QPainter painter(this);
        painter.setPen(QPen(ring, ringWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(QRectF(rect()).adjusted(ringWidth / 2.0, ringWidth / 2.0, -ringWidth / 2.0, -ringWidth / 2.0));
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QLabel::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QLabel::focusOutEvent(event);
        update();
    }

public:
    static constexpr int ringWidth = 2;

private:
    mutable QHash<int, int> m_heights;
};

} // namespace

ReadinessRow::ReadinessRow(const QString &need, QWidget *parent)
    : QWidget(parent)
    , m_symbol(new kit::SymbolIcon(QStringLiteral("checkmark.circle.fill"), this))
    , m_need(new QLabel(need, this))
    , m_state(new kit::WrappedLabel(QString(), this))
    , m_fix(new CommandLabel(this))
    , m_note(new kit::WrappedLabel(QString(), this))
    , m_extras(new QVBoxLayout)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kit::defaultSpacing);
    m_symbol->setObjectName(QStringLiteral("readinessSymbol"));
    m_symbol->setFont(kit::font(kit::TextStyle::Body));
    // While the answer is awaited the symbol is hidden; its room stays, so the texts do not move.
    QSizePolicy symbolPolicy = m_symbol->sizePolicy();
    symbolPolicy.setRetainSizeWhenHidden(true);
    m_symbol->setSizePolicy(symbolPolicy);
    row->addWidget(m_symbol, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_need->setObjectName(QStringLiteral("readinessNeed"));
    m_need->setTextFormat(Qt::PlainText);
    m_need->setFont(kit::font(kit::TextStyle::Body));
    texts->addWidget(m_need);
    m_state->setObjectName(QStringLiteral("readinessState"));
    m_state->setFont(kit::font(kit::TextStyle::Body));
    kit::setTextColor(m_state, kit::SemanticColor::SecondaryText);
    texts->addWidget(m_state);
    // A command to copy into a terminal: selectable by mouse and keyboard, reachable by Tab.
    m_fix->setObjectName(QStringLiteral("readinessFix"));
    m_fix->setTextFormat(Qt::PlainText);
    m_fix->setWordWrap(true);
    m_fix->setFont(kit::systemFont(12, QFont::Normal, kit::FontDesign::Monospaced));
    m_fix->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_fix->setFocusPolicy(Qt::StrongFocus);
    m_fix->setCursor(Qt::IBeamCursor);
    // Room for the focus ring, and a pixel of the background between ring and text.
    m_fix->setMargin(CommandLabel::ringWidth + 1);
    texts->addWidget(m_fix);
    m_note->setObjectName(QStringLiteral("readinessNote"));
    m_note->setFont(kit::font(kit::TextStyle::Body));
    kit::setTextColor(m_note, kit::SemanticColor::SecondaryText);
    texts->addWidget(m_note);
    m_extras->setSpacing(kit::defaultSpacing);
    texts->addLayout(m_extras);
    row->addLayout(texts, 1);

    showChecking();
}

QString ReadinessRow::summary() const
{
    return m_known ? tr("%1: %2").arg(m_need->text(), m_state->text()) : QString();
}

void ReadinessRow::showChecking()
{
    showState(false, false, tr("Checking…"), QString(), QString());
}

void ReadinessRow::showMet(const QString &state)
{
    showState(true, true, state, QString(), QString());
}

void ReadinessRow::showUnmet(const QString &state, const QString &fix, const QString &note)
{
    showState(true, false, state, fix, note);
}

void ReadinessRow::showState(bool known, bool met, const QString &state, const QString &fix, const QString &note)
{
    // A check that starts again, or ends as it did before, changes nothing on screen: the window is laid out
    // again only for what moved.
    if (known == m_known && (!known || met == m_met) && state == m_state->text() && fix == m_fix->text()
        && note == m_note->text())
        return;
    if (known) {
        m_symbol->setSymbolName(met ? QStringLiteral("checkmark.circle.fill")
                                    : QStringLiteral("exclamationmark.triangle.fill"));
        kit::setTextColor(m_symbol, met ? kit::SemanticColor::Green : kit::SemanticColor::Orange);
    }
    m_symbol->setVisible(known);
    m_known = known;
    m_met = met;
    m_state->setText(state);
    static_cast<CommandLabel *>(m_fix)->setCommand(fix);
    // Tab lands on the fix alone: it says which need it fixes and how that stands, then the command. The command
    // is in the name, since screen readers (Orca) read no description on Tab, nor in Where Am I or line reading.
    m_fix->setAccessibleName(fix.isEmpty() ? summary() : tr("%1 Command: %2").arg(summary(), fix));
    m_fix->setAccessibleDescription(fix);
    m_fix->setVisible(!fix.isEmpty());
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
    // The answers come one by one as the checks end; the panel is whole after each of them.
    kit::settleLayouts(this);
}
