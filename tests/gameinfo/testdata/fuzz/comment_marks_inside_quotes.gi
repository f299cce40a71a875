GameInfo
{
	ConVars
	{
		"a//b" "c//d" // e
	}
}
