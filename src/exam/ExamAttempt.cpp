/*
 * Turns a submission state into its enumerator's name through Qt's meta-enum.
 */
#include "exam/ExamAttempt.h"

#include <QMetaEnum>

QString ExamSubmission::name(State state)
{
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}
