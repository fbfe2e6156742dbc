// Photo-frame library: finds the frame, carries SCSI command blocks to it, and speaks its
// command set. Stands alone: its own diagnostics on standard error and its own error codes.
#pragma once
