#pragma once
// Every chat data record in one include.

#include "app/models/chat_list_row.h"
#include "app/models/chat_records.h"
#include "app/models/message.h"
#include "app/models/pc_engine_item.h"
#include "app/models/poll.h"
#include "app/models/record_error.h"
