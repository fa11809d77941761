/*
 * Runs the Output Records screen for the browse state, on a context put together afresh for each
 * call.
 */
#include "output/output_commands.h"

#include "output/output_screens.h"

namespace vellumar {

void OutputCommands::Output(Browse& b) {
    OutputContext context{b,        files_,    streams_,         names_,       list_,
                          printer_, selector_, databaseIdentity, exportRecords};
    OutputRecords(context);
}

}  // namespace vellumar
