GameInfo
{
	ConVars
	{
		{
		}
		}
		a 1
	}
}
