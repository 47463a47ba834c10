#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <clocale>

// Puts the process into a German locale, whose decimal separator is a comma, as Qt does for such a user;
// restores the previous locale when it goes. When the system has no such locale, one is compiled into a
// temporary directory with localedef from the locale sources of Debian's locales package.
class DecimalCommaLocale {
public:
    DecimalCommaLocale()
        : m_previous(std::setlocale(LC_ALL, nullptr))
    {
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            m_active = true;
            return;
        }
        if (!m_dir.isValid()) {
            m_reason = QStringLiteral("no temporary directory for a compiled locale");
            return;
        }
        QProcess localedef;
        localedef.setProcessChannelMode(QProcess::MergedChannels);
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                         m_dir.filePath(QStringLiteral("de_DE.UTF-8"))});
        if (!localedef.waitForFinished(120000)) {
            m_reason = QStringLiteral("localedef did not run: ") + localedef.errorString();
            return;
        }
        m_previousLocPath = qgetenv("LOCPATH");
        m_hadLocPath = qEnvironmentVariableIsSet("LOCPATH");
        qputenv("LOCPATH", QFile::encodeName(m_dir.path()));
        m_locPathSet = true;
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (!m_active)
            m_reason = QStringLiteral("de_DE could not be compiled (is the locales package installed?): ")
                + QString::fromLocal8Bit(localedef.readAll()).trimmed();
    }
    ~DecimalCommaLocale()
    {
        std::setlocale(LC_ALL, m_previous.constData());
        if (m_locPathSet) {
            if (m_hadLocPath)
                qputenv("LOCPATH", m_previousLocPath);
            else
                qunsetenv("LOCPATH");
        }
    }
    DecimalCommaLocale(const DecimalCommaLocale &) = delete;
    DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;

    bool isActive() const { return m_active; }
    QString reason() const { return m_reason; }

private:
    QByteArray m_previous;
    QTemporaryDir m_dir;
    QByteArray m_previousLocPath;
    bool m_hadLocPath = false;
    bool m_locPathSet = false;
    bool m_active = false;
    QString m_reason;
};
