<?xml version="1.0" encoding="UTF-8"?>
<!-- The recording PC's description as a page: every element with its
     attributes and text, nested as in the file. Nothing is added that the
     file does not say. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html>
      <head><title>PC Configuration</title></head>
      <body>
        <xsl:apply-templates select="*"/>
      </body>
    </html>
  </xsl:template>
  <xsl:template match="*">
    <div style="margin-left: 12px">
      <b><xsl:value-of select="name()"/></b>
      <xsl:for-each select="@*">
        <xsl:text> </xsl:text><i><xsl:value-of select="name()"/></i>=<xsl:value-of select="."/>
      </xsl:for-each>
      <xsl:if test="normalize-space(text())">
        <xsl:text>: </xsl:text><xsl:value-of select="normalize-space(text())"/>
      </xsl:if>
      <xsl:apply-templates select="*"/>
    </div>
  </xsl:template>
</xsl:stylesheet>
