GameInfo
{
	ConVars