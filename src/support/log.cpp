// CLog arrives with the tool package work.
