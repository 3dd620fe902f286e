#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>

// What the exam decides for each workstation check: ignore it, report what it
// finds to the proctoring service, or refuse to run the exam on it. The
// server names the modes per exam; "report" stands wherever it says nothing
// usable, so a missing or mangled policy never blocks a candidate.
class IntegrityPolicy {
public:
    enum class Check { VirtualMachine, RemoteSession, Screens, Clipboard };
    enum class Mode { Off, Report, Block };

    static constexpr std::array<Check, 4> kChecks{Check::VirtualMachine, Check::RemoteSession, Check::Screens,
                                                  Check::Clipboard};

    // The JSON key of a check ("virtualMachine", "remoteSession", "screens", "clipboard").
    static QString key(Check check);
    static QString modeName(Mode mode); // "off", "report", "block"

    // Reads {"virtualMachine": "block", ...}. An unknown mode or a value that is
    // not a string counts as "report" and writes a record; unknown keys are
    // recorded and ignored.
    static IntegrityPolicy fromJson(const QJsonObject& policy, const QString& examId = QString());

    Mode mode(Check check) const { return m_modes[std::size_t(check)]; }
    void setMode(Check check, Mode mode) { m_modes[std::size_t(check)] = mode; }
    QJsonObject toJson() const;
    bool operator==(const IntegrityPolicy& other) const { return m_modes == other.m_modes; }

private:
    std::array<Mode, 4> m_modes{Mode::Report, Mode::Report, Mode::Report, Mode::Report};
};
