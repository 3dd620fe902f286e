#include "SessionState.h"

namespace session {

QString statusText(Status status)
{
    switch (status) {
    case Status::Active:
        return QStringLiteral("active");
    case Status::Submitted:
        return QStringLiteral("submitted");
    case Status::Aborted:
        return QStringLiteral("aborted");
    case Status::Ended:
        return QStringLiteral("ended");
    }
    return {};
}

std::optional<Status> statusFromText(const QString& text)
{
    for (Status s : {Status::Active, Status::Submitted, Status::Aborted, Status::Ended}) {
        if (text == statusText(s))
            return s;
    }
    return std::nullopt;
}

bool allows(Status status, Action action)
{
    switch (status) {
    case Status::Active:
        return true;
    case Status::Submitted:
        // The client reports the end of the attempt and delivers spooled
        // media after its answers went in.
        return action == Action::Report || action == Action::FinalReport;
    case Status::Aborted:
        // Repeating an abort changes nothing and is not an error.
        return action == Action::Abort;
    case Status::Ended:
        // The attempt may not go on: what the candidate answered until then
        // is taken once as the final hand-in (answers are never lost), with
        // the client's end-of-attempt reports; nothing else.
        return action == Action::Submit || action == Action::FinalReport;
    }
    return false;
}

bool allows(const QString& text, Action action)
{
    const auto status = statusFromText(text);
    return status && allows(*status, action);
}

} // namespace session
