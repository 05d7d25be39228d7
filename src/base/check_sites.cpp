#include "base/check_sites.h"

#include <cstddef>

namespace quorvex {

// Rows follow the enumerators of CheckSite one for one, so a new site needs its row at the same
// position in both. An offset already in use identifies its site in reports, so it stays the same
// when rows are added. The last two phrases tell the reader that the log already has its final
// content.
const CheckSiteEntry checkSites[] = {
    {CheckSite::allocateConsole, 0x0027, "memory for the console's text"},
    {CheckSite::readCommandLine, 0x003C, "memory for the command line"},
    {CheckSite::readNodeConfig, 0x0051, "read the node configuration record"},
    {CheckSite::closeNodeConfig, 0x0066, "close the node configuration file"},
    {CheckSite::openUserFile, 0x00A4, "open users.dat"},
    {CheckSite::userFileAtEnd, 0x00B9, "test for the end of users.dat"},
    {CheckSite::readUserRecord, 0x00CE, "read a user record"},
    {CheckSite::closeUserFile, 0x00E3, "close users.dat"},
    {CheckSite::allocateRosterName, 0x0112, "memory for a user name"},
    {CheckSite::openLog, 0x0185, "open the transfer log"},
    {CheckSite::createTemporary, 0x01A2, "create the temporary file"},
    {CheckSite::logAtEnd, 0x01C3, "test for the end of the transfer log"},
    {CheckSite::readLogRecord, 0x01D8, "read a transfer record"},
    {CheckSite::writeTemporaryRecord, 0x0207,
     "write a kept record to the temporary file"},
    {CheckSite::closeLog, 0x0231, "close the transfer log"},
    {CheckSite::flushTemporary, 0x0246, "flush the temporary file to the disk"},
    {CheckSite::closeTemporary, 0x025B, "close the temporary file"},
    {CheckSite::replaceLog, 0x0284,
     "put the cleaned log in place of the old one"},
    {CheckSite::flushLogDirectory, 0x02A9,
     "flush the log's directory to the disk (the log is already cleaned)"},
    {CheckSite::eraseTemporary, 0x02CE,
     "erase the temporary file (the log already holds its final content)"},
};

// Computed here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const std::size_t checkSiteCount = sizeof checkSites / sizeof checkSites[0];

}  // namespace quorvex
