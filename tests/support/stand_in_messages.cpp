// The tests' source of system messages, in place of FormatMessageW.
#include "error.h"
#include "table_messages.h"

namespace tovel {

testing::TableMessages& testing::stand_in_messages()
{
    // Built once, on the first call, by a lambda run in place. Callers share this one table, so
    // whatever a test changes in it stays for the later tests of the same process.
    static TableMessages messages = [] {
        TableMessages m;
        m.system[2] = u"The system cannot find the file specified.\r\n";
        m.system[5] = u"Access is denied.\r\n";
        m.system[80] = u"The file exists.\r\n";
        m.system[112] = u"There is not enough space on the disk.\r\n";
        m.system[0x80070005] = u"General access denied error\r\n";
        return m;
    }();
    return messages;
}

std::string system_message(std::int32_t code) { return system_message_from(testing::stand_in_messages(), code); }

}  // namespace tovel
