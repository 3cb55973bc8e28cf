// The commands of qerndesk. Each takes the arguments after its name and
// returns the exit status: 0 done, 1 the input was refused, 2 wrong usage.
#pragma once

int TemplateCommand(int argc, char** argv);
int ClassifierCommand(int argc, char** argv);
int ArrayCommand(int argc, char** argv);
int DeliverCommand(int argc, char** argv);
int CollectCommand(int argc, char** argv);
int RegisterCommand(int argc, char** argv);
int LoadCommand(int argc, char** argv);
int ExportCommand(int argc, char** argv);
int CodebookCommand(int argc, char** argv);
int ReportCommand(int argc, char** argv);
int UserCommand(int argc, char** argv);
int ServeCommand(int argc, char** argv);
int BuildCommand(int argc, char** argv);
int CheckCommand(int argc, char** argv);
int TestCommand(int argc, char** argv);
int PrintCommand(int argc, char** argv);
