#CUPS-COMMAND
# SPDX-License-Identifier: Apache-2.0
# Ask the printer for its ink levels and put them on the queue (ESC/P2 printers).
ReportLevels
