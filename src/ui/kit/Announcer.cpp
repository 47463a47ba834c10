#include "ui/kit/Announcer.h"

#include "ui/kit/Accessibility.h"

namespace kit {

Announcer::Announcer(QWidget *parent)
    : QWidget(parent)
{
    installAccessibleInterfaces();
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    hide();
}

void Announcer::announce(const QString &text)
{
    m_text = text;
    // Showing is the news; once shown, it shows anew.
    if (isHidden())
        show();
    else
        kit::announce(this);
    Q_EMIT announced(text);
}

} // namespace kit
