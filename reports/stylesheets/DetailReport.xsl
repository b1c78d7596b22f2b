<?xml version="1.0" encoding="UTF-8"?>
<!-- Detail report: every result period of every check, as an HTML page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="ReportCommon.xsl"/>
  <xsl:output method="html" encoding="UTF-8" doctype-system="about:legacy-compat"/>

  <xsl:template match="/monitor">
    <html lang="en">
      <xsl:call-template name="head">
        <xsl:with-param name="title">Detail report</xsl:with-param>
      </xsl:call-template>
      <body>
        <xsl:call-template name="period">
          <xsl:with-param name="title">Detail report</xsl:with-param>
        </xsl:call-template>
        <xsl:for-each select="check">
          <h2><xsl:value-of select="folder"/><xsl:value-of select="displayname"/>
            <span class="type"><xsl:value-of select="checktype"/></span></h2>
          <table>
            <thead>
              <tr><th>From</th><th>To</th><th>Result</th><th>Duration</th><th>Share</th><th>Reason</th></tr>
            </thead>
            <tbody>
              <xsl:for-each select="event">
                <tr class="result-{result-id}">
                  <td><xsl:value-of select="from-date"/>&#160;<xsl:value-of select="from-time"/></td>
                  <td><xsl:value-of select="to-date"/>&#160;<xsl:value-of select="to-time"/></td>
                  <td><xsl:value-of select="result"/></td>
                  <td class="number"><xsl:value-of select="duration"/></td>
                  <td class="number"><xsl:value-of select="duration-pct"/></td>
                  <td><xsl:value-of select="reason"/></td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
        </xsl:for-each>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
