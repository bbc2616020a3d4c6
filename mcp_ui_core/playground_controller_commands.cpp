// The controller's own slash commands: the turn limit and the tool-call budget.
#include "mcp_ui_core/playground_controller.h"

#include <limits>

namespace mcp_ui_core {

namespace {

// An optional sign, then decimal digits or "0x" and hexadecimal digits; none
// when the text is anything else or leaves the int range.
std::optional<int> commandInteger(const QString& text) {
    QString digits = text;
    bool negative = false;
    // Just one sign is taken off. In "+-5" the minus is left over and fails as a digit.
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        negative = digits.startsWith(QLatin1Char('-'));
        digits = digits.mid(1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"))) {
        base = 16;
        // A bare "0x" leaves nothing here and is refused by the empty check below, as is a lone
        // sign.
        digits = digits.mid(2);
    }
    if (digits.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        // Lower case lets one range cover both "1F" and "1f". The comparisons accept ASCII digits
        // only, not those of other scripts.
        const char16_t u = c.toLower().unicode();
        int digit = -1;
        if (u >= '0' && u <= '9') digit = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f') digit = u - 'a' + 10;
        if (digit < 0) return std::nullopt;
        // "0x1F" goes 0, then 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
        value = value * base + digit;
        // Checked after each digit, so value cannot overflow however long the text is. The bound
        // is one above the int maximum because "-2147483648" has to get through; without the minus
        // that number is refused by the range check below.
        if (value > static_cast<qint64>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(value);
}

QString shownValue(int value) { return value > 0 ? QString::number(value) : QStringLiteral("0 (unlimited)"); }

// The argument of `command` (or one of its spellings) when `text` is that command.
std::optional<QString> argumentOf(const QString& text, const QStringList& words) {
    for (const QString& word : words) {
        // An empty string means the command came without an argument, which differs from no value,
        // meaning another text.
        if (text == word) return QString();
        // The space is required, so "/turn_limits" is not taken for "/turn_limit". "/turn_limit
        // 10" gives "10", and trailing spaces alone give an empty argument.
        if (text.startsWith(word + QLatin1Char(' '))) return text.mid(word.size()).trimmed();
    }
    return std::nullopt;
}

} // namespace

// True means the text was one of these commands and a reply has been appended, also for an invalid
// value. False leaves the text to the caller.
bool PlaygroundController::answerCommand(const QString& text) {
    struct Command {
        QStringList words;
        // Points at the controller's own member, so the one loop below can show and set either
        // limit.
        int* value;
        QString showText; // before the value
        QString usage;
        QString invalidUsage;
        QString setText;
    };
    const Command commands[] = {
        {{QStringLiteral("/turn_limit")},
         &_turnLimit,
         QStringLiteral("Current turn limit: "),
         QStringLiteral(".\n\nUsage:\n- `/turn_limit 0` — Set to unlimited\n- `/turn_limit <number>` — Set turn "
                        "limit\n- `/turn_limit` — Show current setting"),
         QStringLiteral("`. Please specify a positive number or 0 for unlimited.\n\nUsage: `/turn_limit 0` "
                        "(unlimited) or `/turn_limit 10`"),
         QStringLiteral("Turn limit set to ")},
        {{QStringLiteral("/max_tool_calls"), QStringLiteral("/max_tool_iterations")},
         &_maxToolIterations,
         QStringLiteral("Current max tool calls: "),
         QStringLiteral(".\n\nUsage:\n- `/max_tool_calls 0` — Set to unlimited\n- `/max_tool_calls <number>` — Set "
                        "max tool calls\n- `/max_tool_calls` — Show current setting"),
         QStringLiteral("`. Please specify a positive number or 0 for unlimited.\n\nUsage: `/max_tool_calls 0` "
                        "(unlimited) or `/max_tool_calls 30`"),
         QStringLiteral("Max tool calls set to ")},
    };
    for (const auto& command : commands) {
        const auto argument = argumentOf(text, command.words);
        if (!argument) continue;
        QString reply;
        // No argument only shows the setting and changes nothing.
        if (argument->isEmpty()) {
            reply = command.showText + shownValue(*command.value) + command.usage;
        } else if (const auto value = commandInteger(*argument); !value || *value < 0) {
            // commandInteger accepts negative numbers, so "-5" is parsed and then refused here.
            // The old limit stays in force.
            reply = QStringLiteral("⚠️ Invalid value: `") + *argument + command.invalidUsage;
        } else {
            *command.value = *value;
            // "/turn_limit 0x10" stores 16 and answers "Turn limit set to 16."; a 0 is shown as "0
            // (unlimited)".
            reply = command.setText + shownValue(*value) + QLatin1Char('.');
        }
        appendMessage(assistantText(reply));
        return true;
    }
    return false;
}

} // namespace mcp_ui_core
